#include "platform/media/ScriptPage.h"

#include <duktape.h>
#if !defined(DUK_USE_EXEC_TIMEOUT_CHECK)
#error "the script page needs the script engine with its execution interrupt (platform/media/scriptengine)"
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/NSLog.h"
#include "platform/media/HtmlDocument.h"

// Everything a page holds. The script context's memory functions get it as their user data,
// which is also how the native functions and the engine's time check find the page they belong to.
struct ScriptPage::State {
  explicit State(std::string_view html) : document(html), title(document.title()) {}
  ~State() {
    if (!context) return;
    // Destroying the context runs the finalizers scripts gave their objects; they get one run's
    // time in all. Before the document, whose elements the context points at.
    startRun();
    duk_destroy_heap(context);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Why the running script was last stopped by a limit.
  enum class Refusal { none, memoryLimit, timeLimit };

  // Starts the time limit of a script run; endRun lifts it.
  void startRun() {
    deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
    timed = true;
    refusal = Refusal::none;
  }
  void endRun() { timed = false; }

  // Whether the script context may take more bytes: within the memory limit, and, while a
  // script runs, before the run has had twice its time. The engine's time check only comes
  // between instructions, so a long piece of the engine's own work (a regular expression
  // backtracking over its groups, say) is stopped here instead, at its next request. Not at the
  // time limit itself: the error that stops a script is thrown anew in every catch it passes,
  // and each of those throws, refused memory, would first have the engine collect its garbage
  // over and over, so deep recursion would take seconds to unwind.
  bool mayGrow(std::size_t more) {
    if (timed && std::chrono::steady_clock::now() >= deadline + kRunTimeLimit) {
      refusal = Refusal::timeLimit;
      return false;
    }
    if (more <= kMemoryLimit - memoryInUse) return true;
    refusal = Refusal::memoryLimit;
    return false;
  }

  // Whether the running script's time is up. The engine asks every so many instructions; once
  // told yes it stops the script, and as time only moves on, it is told yes again at every
  // instruction until the script has left the run, however often it catches the error.
  bool timeIsUp() {
    if (!timed || std::chrono::steady_clock::now() < deadline) return false;
    refusal = Refusal::timeLimit;
    return true;
  }

  html::Document document;
  std::string title;
  duk_context* context = nullptr;
  std::size_t memoryInUse = 0;
  bool timed = false;
  std::chrono::steady_clock::time_point deadline;
  Refusal refusal = Refusal::none;
};

// The engine's time check (see platform/media/scriptengine/duk_config.h); the user data is the
// page's state, given to the engine when its context is made.
extern "C" int scriptPageTimedOut(void* udata) { return static_cast<ScriptPage::State*>(udata)->timeIsUp() ? 1 : 0; }

namespace {

using State = ScriptPage::State;

// Keys in the context's stash, hidden from scripts.
constexpr const char* kElementPrototypeKey = DUK_HIDDEN_SYMBOL("elementPrototype");
constexpr const char* kElementsKey = DUK_HIDDEN_SYMBOL("elements");
// The key under which an element object holds its element.
constexpr const char* kElementKey = DUK_HIDDEN_SYMBOL("element");

// ---- Memory: every block carries its size in front, so the page can count what it holds.

constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

std::size_t blockSize(void* pointer) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<unsigned char*>(pointer) - kBlockHeader, sizeof size);
  return size;
}

void* allocate(void* udata, duk_size_t size) {
  auto& state = *static_cast<State*>(udata);
  if (!state.mayGrow(size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  state.memoryInUse += size;
  return block + kBlockHeader;
}

void* reallocate(void* udata, void* pointer, duk_size_t size) {
  if (!pointer) return allocate(udata, size);
  auto& state = *static_cast<State*>(udata);
  const std::size_t old = blockSize(pointer);
  if (size > old && !state.mayGrow(size - old)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(pointer) - kBlockHeader,
                                                         kBlockHeader + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  state.memoryInUse = state.memoryInUse - old + size;
  return block + kBlockHeader;
}

void release(void* udata, void* pointer) {
  if (!pointer) return;
  static_cast<State*>(udata)->memoryInUse -= blockSize(pointer);
  std::free(static_cast<unsigned char*>(pointer) - kBlockHeader);
}

// Reached only for an error thrown outside every protected call, which the page never makes.
[[noreturn]] void fatal(void*, const char* message) {
  NSLog(std::string("Script engine failure: ") + (message ? message : ""));
  std::abort();
}

// Gives the time limit to the script runs made while it exists.
class RunTimer {
 public:
  explicit RunTimer(State& state) : state_(state) { state_.startRun(); }
  ~RunTimer() { state_.endRun(); }
  RunTimer(const RunTimer&) = delete;
  RunTimer& operator=(const RunTimer&) = delete;

 private:
  State& state_;
};

// ---- Texts between the engine and the page.

// The engine keeps characters outside the basic plane that scripts make as pairs of encoded
// surrogates; the page's texts are UTF-8, so pairs are joined and lone halves replaced.
std::string utf8FromEngine(const char* data, std::size_t size) {
  std::string out;
  out.reserve(size);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  auto surrogateAt = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i + 2 < size && bytes[i] == 0xED && bytes[i + 1] >= low && bytes[i + 1] <= high;
  };
  auto surrogateValue = [&](std::size_t i) {
    return std::uint32_t(0xD000) | (std::uint32_t(bytes[i + 1] & 0x3F) << 6) | std::uint32_t(bytes[i + 2] & 0x3F);
  };
  for (std::size_t i = 0; i < size;) {
    if (surrogateAt(i, 0xA0, 0xBF)) {
      if (surrogateAt(i, 0xA0, 0xAF) && surrogateAt(i + 3, 0xB0, 0xBF)) {
        const std::uint32_t code = 0x10000 + ((surrogateValue(i) - 0xD800) << 10) + (surrogateValue(i + 3) - 0xDC00);
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
        i += 6;
      } else {
        out += "\xEF\xBF\xBD";
        i += 3;
      }
      continue;
    }
    out += data[i++];
  }
  return out;
}

// The engine reports its errors by jumping out of the native function that made the failing
// call, past any C++ object alive there. Native functions therefore do their engine calls
// that may fail either before they make objects of their own or through a protected call.

duk_ret_t pushTextUnprotected(duk_context* context, void* udata) {
  const auto& text = *static_cast<const std::string*>(udata);
  duk_push_lstring(context, text.data(), text.size());
  return 1;
}

// Pushes the text, or the error that making it raised; false in the second case.
bool pushText(duk_context* context, const std::string& text) {
  return duk_safe_call(context, pushTextUnprotected, const_cast<std::string*>(&text), 0, 1) == DUK_EXEC_SUCCESS;
}

State& stateOf(duk_context* context) {
  duk_memory_functions functions{};
  duk_get_memory_functions(context, &functions);
  return *static_cast<State*>(functions.udata);
}

// ---- The objects scripts see.

html::Element& thisElement(duk_context* context) {
  duk_push_this(context);
  duk_get_prop_string(context, -1, kElementKey);
  auto* element = static_cast<html::Element*>(duk_get_pointer(context, -1));
  duk_pop_2(context);
  if (!element) (void)duk_type_error(context, "not an element");
  return *element;
}

// Turns argument 0 into DOM text in place: null becomes the empty text, anything else its
// String(). It may run script code and throw, so it comes before any object of ours is made.
void coerceTextArgument(duk_context* context) {
  if (duk_is_null(context, 0)) {
    duk_push_string(context, "");
    duk_replace(context, 0);
  } else {
    duk_to_string(context, 0);
  }
}

// Argument 0 once coerceTextArgument has made it a text; makes no engine call that may fail.
std::string textArgument(duk_context* context) {
  duk_size_t size = 0;
  const char* text = duk_get_lstring(context, 0, &size);
  return utf8FromEngine(text, size);
}

duk_ret_t elementGetTextContent(duk_context* context) {
  html::Element& element = thisElement(context);
  bool pushed = false;
  {
    const std::string text = html::Document::textContent(element);
    pushed = pushText(context, text);
  }
  return pushed ? 1 : duk_throw(context);
}

duk_ret_t elementSetTextContent(duk_context* context) {
  html::Element& element = thisElement(context);
  coerceTextArgument(context);
  html::Document::setTextContent(element, textArgument(context));
  return 0;
}

duk_ret_t documentGetTitle(duk_context* context) {
  return pushText(context, stateOf(context).title) ? 1 : duk_throw(context);
}

duk_ret_t documentSetTitle(duk_context* context) {
  coerceTextArgument(context);
  stateOf(context).title = textArgument(context);
  return 0;
}

// Pushes the one object that stands for this element, making it on first use.
void pushElement(duk_context* context, html::Element& element) {
  const auto index = static_cast<duk_uarridx_t>(element.index);
  duk_push_global_stash(context);                            // stash
  duk_get_prop_string(context, -1, kElementsKey);            // stash elements
  if (!duk_get_prop_index(context, -1, index)) {             // stash elements undefined
    duk_pop(context);                                        // stash elements
    duk_push_object(context);                                // stash elements object
    duk_get_prop_string(context, -3, kElementPrototypeKey);  // stash elements object prototype
    duk_set_prototype(context, -2);                          // stash elements object
    duk_push_pointer(context, &element);
    duk_put_prop_string(context, -2, kElementKey);
    duk_dup_top(context);                                    // stash elements object object
    duk_put_prop_index(context, -3, index);                  // stash elements object
  }
  duk_replace(context, -3);                                  // object elements
  duk_pop(context);                                          // object
}

duk_ret_t documentGetElementById(duk_context* context) {
  duk_size_t size = 0;
  const char* id = duk_to_lstring(context, 0, &size);
  html::Element* element = stateOf(context).document.elementById(std::string_view(id, size));
  if (element) {
    pushElement(context, *element);
  } else {
    duk_push_null(context);
  }
  return 1;
}

duk_ret_t consoleLog(duk_context* context) {
  const duk_idx_t count = duk_get_top(context);
  duk_push_string(context, " ");
  duk_insert(context, 0);
  duk_join(context, count);
  duk_size_t size = 0;
  const char* text = duk_get_lstring(context, -1, &size);
  NSLog(utf8FromEngine(text, size));
  return 0;
}

// Defines an accessor property on the object on top of the stack.
void defineAccessor(duk_context* context, const char* name, duk_c_function getter, duk_c_function setter) {
  duk_push_string(context, name);
  duk_push_c_function(context, getter, 0);
  duk_push_c_function(context, setter, 1);
  duk_def_prop(context, -4,
               DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                   DUK_DEFPROP_SET_CONFIGURABLE);
}

duk_ret_t installGlobals(duk_context* context, void*) {
  duk_push_global_stash(context);
  duk_push_object(context);
  duk_put_prop_string(context, -2, kElementsKey);
  duk_push_object(context);
  defineAccessor(context, "textContent", elementGetTextContent, elementSetTextContent);
  duk_put_prop_string(context, -2, kElementPrototypeKey);
  duk_pop(context);

  duk_push_global_object(context);
  duk_push_object(context);
  defineAccessor(context, "title", documentGetTitle, documentSetTitle);
  duk_push_c_function(context, documentGetElementById, 1);
  duk_put_prop_string(context, -2, "getElementById");
  duk_put_prop_string(context, -2, "document");
  duk_push_object(context);
  duk_push_c_function(context, consoleLog, DUK_VARARGS);
  duk_put_prop_string(context, -2, "log");
  duk_put_prop_string(context, -2, "console");
  duk_pop(context);
  return 0;
}

duk_ret_t convertToText(duk_context* context, void*) {
  duk_to_string(context, -1);
  return 1;
}

struct RunResult {
  bool succeeded = false;
  std::string text;  // the result's String() on success, else what went wrong
};

RunResult run(State& state, std::string_view script) {
  duk_context* context = state.context;
  if (!context) return {false, "the page has no script context"};
  // Making the result or the error text runs within the script's time too: either may be an
  // object whose toString is a script of its own.
  const RunTimer timer(state);
  const char* source = script.empty() ? "" : script.data();
  bool succeeded = duk_peval_lstring(context, source, script.size()) == DUK_EXEC_SUCCESS;
  if (succeeded && !duk_is_undefined(context, -1)) {
    succeeded = duk_safe_call(context, convertToText, nullptr, 1, 1) == DUK_EXEC_SUCCESS;
  }
  RunResult result{succeeded, {}};
  if (succeeded && duk_is_undefined(context, -1)) {
    duk_pop(context);
    return result;
  }
  duk_size_t size = 0;
  const char* text = nullptr;
  if (succeeded) {
    text = duk_get_lstring(context, -1, &size);
  } else if (state.refusal == State::Refusal::none) {
    text = duk_safe_to_lstring(context, -1, &size);
  }
  // A script stopped by a limit ends with an error that says little (for memory, its error
  // object often could not be made either), so the limit is named instead.
  if (!succeeded && state.refusal != State::Refusal::none) {
    result.text = state.refusal == State::Refusal::timeLimit
                      ? "the script ran longer than " + std::to_string(ScriptPage::kRunTimeLimit.count()) + " ms"
                      : "the script needed more than " + std::to_string(ScriptPage::kMemoryLimit >> 20) + " MiB";
  } else {
    result.text = utf8FromEngine(text, size);
  }
  duk_pop(context);
  return result;
}

}  // namespace

ScriptPage::ScriptPage() = default;
ScriptPage::~ScriptPage() = default;

std::unique_ptr<ScriptPage> ScriptPage::load(std::string_view html) {
  std::unique_ptr<ScriptPage> page(new ScriptPage());
  page->state_ = std::make_unique<State>(html);
  State& state = *page->state_;
  state.context = duk_create_heap(allocate, reallocate, release, &state, fatal);
  if (!state.context) {
    NSLog("Script engine could not start; the page's scripts do not run");
    return page;
  }
  if (duk_safe_call(state.context, installGlobals, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
    NSLog("Script engine could not set up the page; its scripts do not run");
    duk_destroy_heap(state.context);
    state.context = nullptr;
    return page;
  }
  duk_pop(state.context);
  for (const std::string& script : state.document.inlineScripts()) {
    const RunResult result = run(state, script);
    if (!result.succeeded) NSLog("Script error: " + result.text);
  }
  return page;
}

std::optional<std::string> ScriptPage::evaluate(std::string_view script) {
  RunResult result = run(*state_, script);
  if (!result.succeeded) return std::nullopt;
  return std::move(result.text);
}

std::string ScriptPage::title() const { return state_->title; }

std::string ScriptPage::text() const { return state_->document.visibleText(); }
