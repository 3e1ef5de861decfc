// A loaded page: its element tree and the script context its scripts run in. The web view
// shows one of these and evaluates its scripts through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ScriptPage {
 public:
  // Each script run (an inline script at load, or one evaluate, including making its result or
  // its error text) may take at most this long, and the finalizers that scripts gave their
  // objects, run when the page goes, this long in all. Once the time is up the script engine
  // stops the script with an error between two of its instructions, and again in every catch or
  // finally the error passes, so no loop, recursion or catch keeps it going. Long work inside the
  // engine's own functions, which runs no instructions, is stopped once twice this time has
  // passed, at its next memory request. Work of the engine's that asks for none is not stopped:
  // a regular expression backtracking without groups runs until the engine gives it up by
  // itself after a billion steps, several seconds.
  static constexpr std::chrono::milliseconds kRunTimeLimit{1000};
  // The most memory a page's script context may hold; a script that asks for more fails with
  // an error and the page stays usable.
  static constexpr std::size_t kMemoryLimit = 64u << 20;

  // Parses the HTML (never fails: malformed markup is read tolerantly, and too deep nesting is
  // flattened) and runs the text of every inline <script> element in document order in one
  // fresh script context. A script that throws is reported to the log and the next one runs.
  // The scripts see:
  //   document.title             read/write; initially the text of <title>
  //   document.getElementById(id) the element with that id, or null; the same object each time
  //   element.textContent        read/write; writing replaces the element's children with one
  //                              text node
  //   console.log(...)           writes its arguments, joined by spaces, to the log
  static std::unique_ptr<ScriptPage> load(std::string_view html);
  ~ScriptPage();
  ScriptPage(const ScriptPage&) = delete;
  ScriptPage& operator=(const ScriptPage&) = delete;

  // Runs the script in the page's context and gives String() of its result (the empty text
  // for undefined); nullopt when the script does not compile or throws (also when converting
  // its result to text throws). The page stays usable either way.
  std::optional<std::string> evaluate(std::string_view script);

  // The document's title as the scripts left it.
  std::string title() const;
  // The page's visible text as the scripts left it: the body's text with block elements (h1-h6,
  // p, div, li, ...) and line breaks on lines of their own, white space collapsed, and the
  // content of head, script and style left out.
  std::string text() const;

  // The page's tree and script context; defined with the implementation.
  struct State;

 private:
  ScriptPage();
  std::unique_ptr<State> state_;
};
