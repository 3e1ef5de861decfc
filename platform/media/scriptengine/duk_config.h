/* The script engine's configuration: the one that comes with the engine's source (duktape-dev),
 * with the execution interrupt turned on. Every so many bytecode instructions the engine asks
 * scriptPageTimedOut (platform/media/ScriptPage.cpp) whether the running script's time is up;
 * once it answers yes, the engine throws a RangeError at every further instruction until the
 * error has left the outermost protected call, so a script cannot catch it and carry on.
 *
 * The engine (target duktape_interruptible) and everything that calls it must see this same
 * configuration, since it changes the engine's internal layout: the engine is compiled with this
 * file forced in first, and callers include <duktape.h> from this folder. */
#if !defined(LETTERS_SCRIPT_ENGINE_CONFIG_H)
#define LETTERS_SCRIPT_ENGINE_CONFIG_H

#include "/usr/share/duktape/duk_config.h"

#if defined(__cplusplus)
extern "C" {
#endif
/* Nonzero when the script running in the heap with this user data has used up its time. */
int scriptPageTimedOut(void* udata);
#if defined(__cplusplus)
}
#endif

#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) scriptPageTimedOut((udata))

#endif /* LETTERS_SCRIPT_ENGINE_CONFIG_H */
