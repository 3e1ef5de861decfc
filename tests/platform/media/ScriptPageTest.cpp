/*
 * Loads HTML from strings into ScriptPage and checks the title, the laid-out text and the results
 * of scripts. Tests alternate between evaluate(), which can change the document, and text() and
 * title(), which must show the change. A page keeps one script context for its life, so a variable
 * set by one call is there for the next, and several checks depend on that order. A script that
 * fails gives an empty optional, which is distinct from an empty string, the result of a script
 * with nothing to say. The later tests put bounds on nesting, memory and running time, then use
 * the page again to see that it survived.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/NSLog.h"
#include "platform/media/ScriptPage.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Shared by the first three tests. It has a line break inside the title, list items that are never
// closed and a character reference that the page does not decode, and it declares the functions
// that later scripts call.
constexpr const char* kLessonLikePage = R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <title>  First
     lesson </title>
  <style>h1 { color: red; }</style>
</head>
<body>
  <h1 id="heading">Lesson</h1>
  <p id="body">Loading&hellip;</p>
  <ul id="list"><li>one<li>two <b>bold</b></ul>
  <script>
    function square(x) { return x * x; }
    function show(n) {
      document.title = "Lesson " + n;
      document.getElementById("heading").textContent = "Lesson " + n;
      document.getElementById("body").textContent = "Number " + square(n);
    }
  </script>
</body>
</html>)";

TEST(ScriptPage, ReadsTitleAndTextAndLetsScriptsChangeThem) {
  const auto page = ScriptPage::load(kLessonLikePage);
  ASSERT_NE(page, nullptr);
  // Each run of whitespace, line breaks included, becomes one space, and the ends are trimmed.
  EXPECT_EQ(page->title(), "First lesson");
  // An unknown reference stays as written; head, style and script content is not shown.
  EXPECT_EQ(page->text(), "Lesson\nLoading&hellip;\none\ntwo bold");

  EXPECT_EQ(page->evaluate("document.title"), "First lesson");
  // show() returns undefined, which counts as success with empty text. Its effect is seen below:
  // the heading takes the 7 and the paragraph takes 7 * 7 = 49.
  EXPECT_EQ(page->evaluate("show(7)"), "");
  EXPECT_EQ(page->title(), "Lesson 7");
  EXPECT_EQ(page->text(), "Lesson 7\nNumber 49\none\ntwo bold");
  EXPECT_EQ(page->evaluate("document.getElementById('heading').textContent"), "Lesson 7");
}

TEST(ScriptPage, EvaluateGivesTheResultAsText) {
  const auto page = ScriptPage::load(kLessonLikePage);
  // The rows run in order on one page, so "declared * 2" needs the row before it. Undefined gives
  // empty text while null gives the word. The surrogates D83D and DE00 combine to 0x10000 + 0x3D *
  // 0x400 + 0x200 = 0x1F600, which takes four bytes in UTF-8. Looking up an element twice must
  // give the same object, or the === row would be false.
  const std::pair<const char*, const char*> cases[] = {
      {"square(3)", "9"},
      {"1 + 2", "3"},
      {"'con' + 'cat'", "concat"},
      {"undefined", ""},
      {"var declared = 5", ""},
      {"declared * 2", "10"},
      {"null", "null"},
      {"true", "true"},
      {"0.5", "0.5"},
      {"[1, [2, 3]]", "1,2,3"},
      {"({})", "[object Object]"},
      {"({ toString: function () { return 'custom'; } })", "custom"},
      {"'\\u0391\\u03b2 \\u2713'", "\xCE\x91\xCE\xB2 \xE2\x9C\x93"},
      // Characters outside the basic plane come out as UTF-8, a lone surrogate as U+FFFD.
      {"String.fromCharCode(0xD83D, 0xDE00)", "\xF0\x9F\x98\x80"},
      {"'a' + String.fromCharCode(0xD800) + 'b'", "a\xEF\xBF\xBD" "b"},
      {"", ""},
      {"document.getElementById('missing') === null", "true"},
      {"document.getElementById('heading') === document.getElementById('heading')", "true"},
      {"document.getElementById('list').textContent", "onetwo bold"},
      {"typeof console.log", "function"},
  };
  for (const auto& [script, expected] : cases) {
    // Compared as an optional, so a script that failed cannot pass for one whose text is empty.
    EXPECT_EQ(page->evaluate(script), std::optional<std::string>(expected)) << script;
  }
}

TEST(ScriptPage, AFailingScriptGivesNothingAndLeavesThePageUsable) {
  const auto page = ScriptPage::load(kLessonLikePage);
  // The failures come at different stages: compiling, running, turning the result into text, and
  // inside the textContent accessors. In "1 + recurse()" the addition waits for the inner call, so
  // the stack grows until the engine gives up; a plain tail call would loop instead.
  const char* failing[] = {
      "throw new Error('boom')",
      "throw 'plain'",
      "function (",                       // does not compile
      "}",
      "notDefined()",
      "null.property",
      "({ toString: function () { throw new Error('no text'); } })",  // its result has no text
      "function recurse() { return 1 + recurse(); } recurse()",
      "document.getElementById('heading').textContent = { toString: function () { throw 1; } }",
      "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(document.getElementById('heading')),"
      " 'textContent').get.call({})",  // the accessor of elements, on an object that is none
  };
  for (const char* script : failing) {
    EXPECT_EQ(page->evaluate(script), std::nullopt) << script;
    // Run after each failure, so that a damaged context is pinned to the script that caused it. It
    // also shows that the page's own functions are still declared.
    EXPECT_EQ(page->evaluate("square(3)"), "9") << "after " << script;
  }
  // The assignment whose toString threw must not have changed the heading.
  EXPECT_EQ(page->text(), "Lesson\nLoading&hellip;\none\ntwo bold");
}

TEST(ScriptPage, SettingTextContentReplacesTheChildren) {
  const auto page = ScriptPage::load(
      "<body><div id=outer>before <p id=inner>inner text</p> after</div><p id=other>other</p></body>");
  // The variable keeps a script reference to the inner element before its parent's children are
  // replaced; the checks on the detached element below need it.
  EXPECT_EQ(page->evaluate("var inner = document.getElementById('inner');"
                           "document.getElementById('outer').textContent = '<b>new</b> & more';"
                           "document.getElementById('outer').textContent"),
            "<b>new</b> & more");
  // Markup in the text is text; the element that was inside is out of the tree but still works.
  EXPECT_EQ(page->text(), "<b>new</b> & more\nother");
  // The lookup finds only elements that are still in the tree.
  EXPECT_EQ(page->evaluate("document.getElementById('inner')"), "null");
  EXPECT_EQ(page->evaluate("inner.textContent"), "inner text");
  EXPECT_EQ(page->evaluate("inner.textContent = 'changed'; inner.textContent"), "changed");
  EXPECT_EQ(page->text(), "<b>new</b> & more\nother");

  // Null empties the element, while undefined is written out as a word.
  const std::pair<const char*, const char*> values[] = {{"42", "42"}, {"null", ""}, {"''", ""}, {"undefined", "undefined"}};
  for (const auto& [value, shown] : values) {
    // Tests only that the assignment succeeded: an optional that holds empty text is still true.
    ASSERT_TRUE(page->evaluate(std::string("document.getElementById('other').textContent = ") + value));
    EXPECT_EQ(page->evaluate("document.getElementById('other').textContent"), shown) << value;
  }
  EXPECT_EQ(page->evaluate("document.title = 'Set'; document.title = null; document.title"), "");
}

TEST(ScriptPage, RunsInlineScriptsInDocumentOrderInOneContextAfterParsing) {
  // Has to exist before load(), because the inline scripts log while the page is loading.
  NSLogCapture log;
  // A script with a src, or with a type that is not JavaScript, is skipped together with its
  // inline text. The script that throws keeps what it did before the throw, so "body" is in the
  // list, and the scripts after it still run. Tag names match in either case.
  const auto page = ScriptPage::load(R"(<html><head>
    <script>var order = ['head']; var early = document.getElementById('late');</script>
    <script src="remote.js">order.push('remote');</script>
    <script type="text/template">order.push('template');</script>
    <script type="text/javascript">order.push('typed');</script>
    </head><body>
    <script>order.push('body'); throw new Error('third fails');</script>
    <script>order.push('after failure'); console.log('logged', 1, [2, 3]);</script>
    <p id="late">late</p>
    <SCRIPT>order.push('upper case')</SCRIPT>
    </body></html>)");
  EXPECT_EQ(page->evaluate("order.join()"), "head,typed,body,after failure,upper case");
  // The whole document is parsed before the first script runs.
  EXPECT_EQ(page->evaluate("early.textContent"), "late");
  // The arguments are turned into text and joined with spaces, so the array shows as 2,3.
  EXPECT_TRUE(log.contains("logged 1 2,3"));
  EXPECT_EQ(page->text(), "late");
}

TEST(ScriptPage, EachPageHasAFreshContext) {
  const auto first = ScriptPage::load("<script>var shared = 'first';</script>");
  const auto second = ScriptPage::load("<p>second</p>");
  EXPECT_EQ(first->evaluate("shared"), "first");
  // Typeof gives a word for an undeclared name where a plain read would throw, so this shows that
  // the variable is absent and not just that a script failed.
  EXPECT_EQ(second->evaluate("typeof shared"), "undefined");
  EXPECT_EQ(second->evaluate("document.title"), "");
}

TEST(ScriptPage, LaysOutTheVisibleText) {
  // A block element starts and ends a line, but blank lines are dropped: two <br> in a row, or an
  // empty <div>, add only one break. Cells of one table row are joined by a space. Source
  // whitespace collapses, while the no-break space from &nbsp; is kept. References that name or
  // number nothing stay as written.
  const std::pair<const char*, const char*> cases[] = {
      {"<body><h1>Title</h1>Inline <b>bold</b> and <i>italic</i><p>Para one</p><p>Para two</body>",
       "Title\nInline bold and italic\nPara one\nPara two"},
      {"<ul><li>One</li><li>Two<li>Three</ul>after", "One\nTwo\nThree\nafter"},
      {"line<br>break<br/>again<br><br>twice", "line\nbreak\nagain\ntwice"},
      {"<div>  spaced \n\t out  </div><div></div><div> </div>end", "spaced out\nend"},
      {"<h2>a</h2><h3>b</h3><h4>c</h4><h5>d</h5><h6>e</h6>", "a\nb\nc\nd\ne"},
      {"<p>one<p>two<div>three</div>", "one\ntwo\nthree"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>", "a b\nc d"},
      {"<head><title>T</title><meta name=x></head><body>shown<style>p{}</style><script>1</script>"
       "<noscript>hidden</noscript><template>hidden</template></body>",
       "shown"},
      {"no body element <span>at all</span>", "no body element at all"},
      {"&lt;tag&gt; &amp; &quot;q&quot; &apos;s&apos; &#65;&#x42;&#x1F600; A&nbsp;B AT&T &bogus; &#;",
       "<tag> & \"q\" 's' AB\xF0\x9F\x98\x80 A\xC2\xA0" "B AT&T &bogus; &#;"},
      {"caf\xC3\xA9 \xCE\xB1\xCE\xB2", "caf\xC3\xA9 \xCE\xB1\xCE\xB2"},
      {"", ""},
  };
  for (const auto& [html, text] : cases) {
    // Even the empty string must load, as the page is used here without a null check.
    EXPECT_EQ(ScriptPage::load(html)->text(), text) << html;
  }
}

TEST(ScriptPage, ReadsMalformedMarkupTolerantly) {
  struct Case {
    // A std::string and not a C string, so that the row with a zero byte keeps its full length: 10
    // bytes of markup, of which 3 are text.
    std::string html;
    std::string text;
    std::string title;
  };
  // Whatever is left open, be it a comment, a quote, a title or a script, takes the rest of the
  // input. Closing the <div> also ends the <span> inside it, so "y" starts a new line. 0x110000 is
  // one past the last code point and 99999999999 does not fit in 32 bits; both become U+FFFD, as
  // does 0.
  const Case cases[] = {
      {"<div><p>never closed", "never closed", ""},
      {"</p></div>stray end tags<//><//p>", "stray end tags", ""},
      {"<<<>>> a < b > c", "<<<>>> a < b > c", ""},
      {"<div id=a><span id=b>x</div>y", "x\ny", ""},
      {"<p id='unterminated>the rest is an attribute", "", ""},
      {"before<!-- a comment --> after<!-- never ends", "before after", ""},
      {"<!DOCTYPE html><?xml version='1.0'?><p>after declarations", "after declarations", ""},
      {"<title>never closed <b>still title", "", "never closed <b>still title"},
      {"<p class=a class=b id=x id=y>first attribute wins</p>", "first attribute wins", ""},
      {"<p =weird ===also>odd attributes</p>", "odd attributes", ""},
      {"<script>var x = '</scr' + 'ipt>';</script>shown", "shown", ""},
      {"<script>never closed <p>not markup", "", ""},
      {"<P ID=Up>Upper case</P>", "Upper case", ""},
      {std::string("<p>a\0b</p>", 10), std::string("a\0b", 3), ""},
      {"<", "<", ""},
      {"<p", "", ""},
      {"</", "", ""},
      {"&", "&", ""},
      {"&#x110000; &#0; &#99999999999;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const auto page = ScriptPage::load(c.html);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(), c.text);
    EXPECT_EQ(page->title(), c.title);
  }
  // The first element of an id wins, and the elements after a malformed one are still found.
  const auto page = ScriptPage::load("<p id=a>first</p><p id=a>second</p><p id='b>x</p><p id=c>c</p>");
  EXPECT_EQ(page->evaluate("document.getElementById('a').textContent"), "first");
  // The quote opened in id='b is never closed, so the markup of the last paragraph is part of that
  // attribute and creates no element.
  EXPECT_EQ(page->evaluate("document.getElementById('c')"), "null");
}

TEST(ScriptPage, VeryDeepNestingIsFlattenedNotFollowed) {
  std::string html;
  // Makes 400000 nested elements that are never closed. Code that called itself once per level
  // would be likely to exhaust the call stack while parsing, laying out or destroying the page.
  for (int i = 0; i < 200000; ++i) html += "<div><span>";
  html += "<b id=deep>bottom</b>";
  const auto page = ScriptPage::load(html);
  EXPECT_EQ(page->text(), "bottom");
  EXPECT_EQ(page->evaluate("document.getElementById('deep').textContent = 'changed'"), "changed");
  EXPECT_EQ(page->text(), "changed");
}

// Long enough for any stopped script, even under ThreadSanitizer; far shorter than a hang.
constexpr auto kStoppedWithin = 5s;

TEST(ScriptPage, AScriptThatAsksForTooMuchMemoryFailsAndThePageStaysUsable) {
  const auto page = ScriptPage::load("<p id=p>text</p>");
  // One request that is too large on its own; the next script reaches the limit through many small
  // ones.
  EXPECT_EQ(page->evaluate("new ArrayBuffer(100 * 1024 * 1024)"), std::nullopt);
  EXPECT_EQ(page->evaluate("var grow = []; for (;;) grow.push('item ' + grow.length);"), std::nullopt);
  // The failed loop left its array in a global variable. Dropping it lets the engine reclaim the
  // memory, and then a buffer of 1024 * 1024 = 1048576 bytes must fit.
  EXPECT_EQ(page->evaluate("grow = null; new ArrayBuffer(1024 * 1024).byteLength"), "1048576");
  EXPECT_EQ(page->evaluate("document.getElementById('p').textContent"), "text");
}

TEST(ScriptPage, AScriptThatNeverEndsIsStoppedOnceItsTimeIsUp) {
  const auto page = ScriptPage::load("<p id=p>text</p>");
  // Several rows catch errors or continue from a finally block, so a stop raised as an ordinary
  // error that the script could swallow would not end them.
  const char* runaways[] = {
      "for (;;) {}",
      "while (true) {}",
      "function again() { return again(); } again()",  // a tail call: the stack never grows
      "for (;;) { try { for (;;) {} } catch (stopped) {} }",
      "for (;;) { try { null.property; } catch (error) {} }",
      "for (;;) { try { for (;;) {} } finally { continue; } }",
      "function retry() { try { retry(); } catch (tooDeep) { retry(); } } retry()",
      "for (;;) { var made = {}; }",
      "throw { toString: function () { for (;;) {} } }",  // the error's text never comes
      "({ toString: function () { for (;;) {} } })",      // nor the result's
      // The engine's own work, which runs no script instruction: backtracking over a group for
      // seconds, stopped at a request for memory.
      "/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')",
  };
  for (const char* script : runaways) {
    SCOPED_TRACE(script);
    // Starts with a text, so that nothing in it afterwards can only come from evaluate().
    std::optional<std::string> result{"not run"};
    const auto took = timeOf([&] { result = page->evaluate(script); });
    EXPECT_EQ(result, std::nullopt);
    // The lower bound shows that the time limit ended the script, and not an earlier failure such
    // as a full stack.
    EXPECT_GE(took, ScriptPage::kRunTimeLimit);
    EXPECT_LT(took, kStoppedWithin);
    // Would fail if the stop were still pending or the used-up time were carried over.
    EXPECT_EQ(page->evaluate("1+1"), "2");
  }
  // Later runs get their full time again (this one passes the engine's time check several
  // times), and what the page holds is untouched.
  EXPECT_EQ(page->evaluate("(function () { var sum = 0; for (var i = 0; i < 200000; ++i) sum += i; return sum; })()"),
            "19999900000");
  EXPECT_EQ(page->evaluate("document.getElementById('p').textContent"), "text");
}

TEST(ScriptPage, AnInlineScriptThatNeverEndsDoesNotStopTheLoad) {
  const std::string timeLimitError =
      "Script error: the script ran longer than " + std::to_string(ScriptPage::kRunTimeLimit.count()) + " ms";
  // The second loop allocates on each turn, so the stop may also come during a request for memory.
  const char* pages[] = {
      "<p>Looping page</p><script>for (;;) {}</script><script>var after = 1;</script>",
      "<p>Looping page</p><script>for (;;) { var made = [1]; }</script><script>var after = 1;</script>",
  };
  for (const char* html : pages) {
    SCOPED_TRACE(html);
    // A new capture for each page, so the message from the first cannot satisfy the check on the
    // second.
    NSLogCapture log;
    std::unique_ptr<ScriptPage> page;
    EXPECT_LT(timeOf([&] { page = ScriptPage::load(html); }), kStoppedWithin);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(log.contains(timeLimitError));
    EXPECT_EQ(page->evaluate("after"), "1");
    EXPECT_EQ(page->text(), "Looping page");
  }
}

TEST(ScriptPage, APageWhoseFinalizerNeverEndsIsStillClosed) {
  // The global variable keeps the object alive, so its finalizer is first due when the page's
  // context is destroyed.
  auto page = ScriptPage::load("<script>var kept = {}; Duktape.fin(kept, function () { for (;;) {} });</script>");
  // Confirms that the finalizer is attached; without one, the timing below would prove nothing.
  ASSERT_EQ(page->evaluate("typeof Duktape.fin(kept)"), "function");
  EXPECT_LT(timeOf([&] { page.reset(); }), kStoppedWithin);
}

}  // namespace
