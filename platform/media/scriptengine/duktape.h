/* The script engine's interface as the engine built here is compiled: this folder's
 * configuration first, so that the engine's own header, which asks for "duk_config.h" from its
 * own folder, finds the configuration included already. */
#if !defined(LETTERS_SCRIPT_ENGINE_H)
#define LETTERS_SCRIPT_ENGINE_H

#include "duk_config.h"
#include "/usr/share/duktape/duktape.h"

#endif /* LETTERS_SCRIPT_ENGINE_H */
