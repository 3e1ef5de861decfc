/*
 * Turns HTML text into a tree of elements and strings, then answers queries on that tree.
 * Constructing a Document makes the root and runs Parser once over the input; Parser appends nodes
 * to the innermost open element and notes scripts as it meets them. Malformed markup is not
 * reported: it is dropped, kept as text or closed implicitly. Elements belong to the document's
 * elements_, while children and parent links are plain pointers into it. The queries walk the
 * finished tree depth first, and TextLayout turns a subtree into lines for the title and the
 * visible text.
 */
#include "platform/media/HtmlDocument.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace html {

namespace {

// The no-break space is not counted, so one decoded from "&nbsp;" survives the collapsing of white
// space in TextLayout.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Compares exactly. Tags read from markup match the lower-case tables because readName has already
// lowered them.
template <std::size_t N>
bool isOneOf(std::string_view tag, const std::array<std::string_view, N>& tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Elements that have no content and no end tag.
constexpr std::array<std::string_view, 14> kVoidElements = {"area", "base",  "br",   "col",  "embed",  "hr",    "img",
                                                            "input", "link", "meta", "param", "source", "track", "wbr"};
// Elements whose content is raw text up to their end tag: no markup, no character references.
constexpr std::array<std::string_view, 5> kRawTextElements = {"script", "style", "xmp", "iframe", "noembed"};
// Elements whose content is text with character references but no markup.
constexpr std::array<std::string_view, 2> kEscapableTextElements = {"title", "textarea"};
// Elements whose content is never shown.
constexpr std::array<std::string_view, 9> kHiddenElements = {"head",  "title", "script",   "style",   "template",
                                                             "noscript", "xmp", "iframe", "noembed"};
// Elements shown on lines of their own.
constexpr std::array<std::string_view, 34> kBlockElements = {
    "address", "article", "aside",  "blockquote", "body",    "center", "dd",     "details", "dialog",
    "div",     "dl",      "dt",     "fieldset",   "figcaption", "figure", "footer", "form", "h1",
    "h2",      "h3",      "h4",     "h5",         "h6",      "header", "hr",     "html",    "li",
    "main",    "nav",     "ol",     "p",          "pre",     "section", "ul"};
// Table parts: rows go on lines of their own, cells are set apart by a space.
constexpr std::array<std::string_view, 6> kTableRowElements = {"table", "caption", "thead", "tbody", "tfoot", "tr"};
constexpr std::array<std::string_view, 2> kTableCellElements = {"td", "th"};
// Start tags that end an open paragraph.
constexpr std::array<std::string_view, 25> kParagraphClosers = {
    "address", "article", "aside", "blockquote", "div", "dl", "fieldset", "footer", "form",
    "h1",      "h2",      "h3",    "h4",         "h5",  "h6", "header",   "hr",     "li",
    "main",    "nav",     "ol",    "p",          "pre", "section", "ul"};

// Appends one code point as one to four UTF-8 bytes. For example 0xA0 takes the two-byte branch:
// 0xC0 | 2 gives 0xC2, then 0x80 | 0x20 gives 0xA0.
void appendUtf8(std::string& out, std::uint32_t code) {
  // Zero, surrogates and values past the Unicode range have no usable encoding here and become
  // U+FFFD, the replacement character.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the character reference at text[at] ('&'); gives how many bytes it took, 0 when it
// is not one (the '&' then stands for itself).
std::size_t decodeReference(std::string_view text, std::size_t at, std::string& out) {
  struct Named {
    std::string_view name;
    std::uint32_t code;
  };
  // Names match in this exact letter case and need their semicolon: "&LT;" and "&lt" both stay as
  // written.
  static constexpr std::array<Named, 6> kNamed = {
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}}};
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digitsStart = i;
    std::uint32_t code = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      // Capping at 0x110000, one past the last code point, keeps a long run of digits from
      // overflowing 32 bits: even the cap times 16 plus 15 fits. appendUtf8 then turns the capped
      // value into U+FFFD.
      code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
    }
    // Without a digit, as in "&#;" or "&#x;", nothing has been written to out yet, so the caller
    // can still keep the '&' as text.
    if (i == digitsStart) return 0;
    // The semicolon is optional after a number: "&#65;" takes 5 bytes and "&#65 " takes 4, leaving
    // the space to the text.
    if (i < text.size() && text[i] == ';') ++i;
    appendUtf8(out, code);
    return i - at;
  }
  for (const Named& named : kNamed) {
    if (text.substr(i, named.name.size()) == named.name && i + named.name.size() < text.size() &&
        text[i + named.name.size()] == ';') {
      appendUtf8(out, named.code);
      // The 2 counts the '&' and the ';', so "&lt;" takes 4 bytes.
      return named.name.size() + 2;
    }
  }
  return 0;
}

// Decodes in a single pass, and decoded output is not scanned again: "&amp;lt;" becomes "&lt;",
// not "<". A reference never decodes to more bytes than it occupies, so the reserved size is
// enough.
std::string decodeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (const std::size_t used = decodeReference(text, i, out)) {
        i += used;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Joins text to a preceding text node, so the parser never leaves two text nodes side by side.
// "a<1" arrives as "a", "<" and "1" but ends as one node. Empty text adds no node.
void appendText(Element& element, std::string_view text) {
  if (text.empty()) return;
  if (!element.children.empty()) {
    if (auto* last = std::get_if<std::string>(&element.children.back())) {
      last->append(text);
      return;
    }
  }
  element.children.emplace_back(std::string(text));
}

// Gathers text in document order, hidden elements included and white space unchanged.
void collectText(const Element& element, std::string& out) {
  for (const Node& child : element.children) {
    if (const auto* text = std::get_if<std::string>(&child)) {
      out += *text;
    } else {
      collectText(*std::get<Element*>(child), out);
    }
  }
}

// Searches depth first in document order, testing an element before its descendants. The starting
// element itself is not tested.
const Element* firstElement(const Element& element, const auto& matches) {
  for (const Node& child : element.children) {
    if (const auto* const* inner = std::get_if<Element*>(&child)) {
      if (matches(**inner)) return *inner;
      if (const Element* found = firstElement(**inner, matches)) return found;
    }
  }
  return nullptr;
}

// Lays text out in lines as a page shows it.
class TextLayout {
 public:
  void walk(const Element& element) {
    const std::string_view tag = element.tag;
    if (isOneOf(tag, kHiddenElements)) return;
    const bool block = isOneOf(tag, kBlockElements) || isOneOf(tag, kTableRowElements);
    // A break on an empty line adds nothing, so nested blocks, empty blocks and repeated "br"
    // elements produce no blank lines.
    if (block || tag == "br") endLine();
    // Set both before and after a cell, so that "<td>a</td><td>b</td>" reads "a b" and text
    // following the last cell is also set apart. The first cell on a line gets no leading space.
    if (isOneOf(tag, kTableCellElements)) pendingSpace_ = !line_.empty();
    for (const Node& child : element.children) {
      if (const auto* text = std::get_if<std::string>(&child)) {
        addText(*text);
      } else {
        walk(*std::get<Element*>(child));
      }
    }
    if (block) endLine();
    if (isOneOf(tag, kTableCellElements)) pendingSpace_ = !line_.empty();
  }

  // Flushes the last line and moves the result out, so a layout is used for one text only.
  std::string finish() {
    endLine();
    return std::move(text_);
  }

  // Adds inline text: each run of white space is one space, and none begins or ends a line.
  void addText(std::string_view text) {
    for (const char c : text) {
      if (isSpace(c)) {
        // The space is only remembered here and written once a visible character follows; that is
        // what keeps it off the end of a line. It carries over element borders: "a <b> b</b>"
        // gives "a b".
        pendingSpace_ = !line_.empty();
      } else {
        if (pendingSpace_) line_ += ' ';
        pendingSpace_ = false;
        line_ += c;
      }
    }
  }

 private:
  void endLine() {
    if (!line_.empty()) {
      // The newline goes between lines rather than after each, so the result does not end with
      // one.
      if (!text_.empty()) text_ += '\n';
      text_ += line_;
      line_.clear();
    }
    pendingSpace_ = false;
  }

  std::string text_;
  std::string line_;
  // True only while line_ holds something; endLine clears both together.
  bool pendingSpace_ = false;
};

// Reads markup into a document's tree, one token at a time.
class Parser {
 public:
  Parser(std::string_view input, Element& root, std::function<Element*(std::string)> makeElement,
         std::vector<Element*>& scripts)
      : input_(input), makeElement_(std::move(makeElement)), scripts_(scripts) {
    // The root stays at the bottom of the stack throughout parsing, so current() has an element to
    // return even after stray end tags.
    open_.push_back(&root);
  }

  // Each branch moves at_ forward, which is what makes the loop end on malformed input too. The
  // comment test must come before the '!' test, because a comment may contain '>' and would
  // otherwise be cut short there.
  void run() {
    while (at_ < input_.size()) {
      if (input_[at_] != '<') {
        const std::size_t end = std::min(input_.find('<', at_), input_.size());
        appendText(current(), decodeText(input_.substr(at_, end - at_)));
        at_ = end;
      } else if (input_.substr(at_, 4) == "<!--") {
        // The search starts after the opening four characters, so their dashes cannot also close
        // the comment: "<!-->x-->y" leaves just "y".
        const std::size_t end = input_.find("-->", at_ + 4);
        // A comment that is never closed swallows the rest of the input.
        at_ = end == std::string_view::npos ? input_.size() : end + 3;
      } else if (at_ + 1 < input_.size() && (input_[at_ + 1] == '!' || input_[at_ + 1] == '?')) {
        skipPast('>');  // a doctype, a processing instruction or another declaration
      } else if (at_ + 2 < input_.size() && input_[at_ + 1] == '/' && isAsciiLetter(input_[at_ + 2])) {
        at_ += 2;
        const std::string name = readName();
        skipPast('>');
        endTag(name);
      } else if (at_ + 1 < input_.size() && input_[at_ + 1] == '/') {
        skipPast('>');  // "</>" or "</ ..." hold no tag and are dropped
      } else if (at_ + 1 < input_.size() && isAsciiLetter(input_[at_ + 1])) {
        ++at_;
        startTag();
      } else {
        // A '<' that starts no markup, as in "1 < 2" or at the very end of the input, is ordinary
        // text.
        appendText(current(), "<");
        ++at_;
      }
    }
  }

 private:
  Element& current() { return *open_.back(); }

  void skipPast(char c) {
    const std::size_t end = input_.find(c, at_);
    at_ = end == std::string_view::npos ? input_.size() : end + 1;
  }

  // Stops on the delimiter without consuming it; the caller deals with what follows.
  std::string readName() {
    std::string name;
    while (at_ < input_.size() && !isSpace(input_[at_]) && input_[at_] != '/' && input_[at_] != '>') {
      name += lower(input_[at_++]);
    }
    return name;
  }

  void skipSpace() {
    while (at_ < input_.size() && isSpace(input_[at_])) ++at_;
  }

  void startTag() {
    std::string tag = readName();
    std::vector<std::pair<std::string, std::string>> attributes;
    readAttributes(attributes);

    // A new paragraph or block ends the paragraph that is open; a new list item the open item.
    if (current().tag == "p" && isOneOf(std::string_view(tag), kParagraphClosers)) open_.pop_back();
    // Must follow the paragraph check. In "<li><p>a<li>b" that check closes the paragraph, which
    // makes the first item current so that it can be closed here and the two items become
    // siblings. An item inside a nested list is unaffected, since the list is then current.
    if (tag == "li" && current().tag == "li") open_.pop_back();

    // At the deepest level a new element takes the place of the innermost open one, as its
    // next sibling, so the tree grows no deeper.
    if (open_.size() > Document::kMaxDepth) open_.pop_back();

    Element* element = makeElement_(std::move(tag));
    element->attributes = std::move(attributes);
    element->parent = &current();
    current().children.emplace_back(element);
    // Taken from the element because tag has been moved from by now.
    const std::string_view name = element->tag;

    // These elements are filled at once and never join open_, so their content cannot open or
    // close other elements.
    if (isOneOf(name, kRawTextElements) || isOneOf(name, kEscapableTextElements)) {
      const std::string_view content = readUntilEndTag(name);
      appendText(*element, isOneOf(name, kRawTextElements) ? std::string(content) : decodeText(content));
      // Scripts are noted in document order, those with a "src" included; inlineScripts does the
      // filtering.
      if (name == "script") scripts_.push_back(element);
      return;
    }
    // Void elements stay off the stack, so what follows becomes their sibling. A slash before '>'
    // has no effect: "<div/>" opens a div like "<div>".
    if (!isOneOf(name, kVoidElements)) open_.push_back(element);
  }

  // Reads up to and past the tag's '>'. If the input ends first, it returns what it has and
  // startTag still makes the element.
  void readAttributes(std::vector<std::pair<std::string, std::string>>& attributes) {
    while (at_ < input_.size()) {
      while (at_ < input_.size() && (isSpace(input_[at_]) || input_[at_] == '/')) ++at_;
      if (at_ >= input_.size()) return;
      if (input_[at_] == '>') {
        ++at_;
        return;
      }
      std::string name;
      // A name runs to white space, '/', '>' or '='; a leading '=' belongs to the name.
      do {
        // The body runs before the test, so at least one character is consumed even when it is
        // '='. "<a =x=1>" gives the name "=x" with the value "1".
        name += lower(input_[at_++]);
      } while (at_ < input_.size() && !isSpace(input_[at_]) && input_[at_] != '/' && input_[at_] != '>' &&
               input_[at_] != '=');
      skipSpace();
      // Stays empty for an attribute without '=', such as "disabled"; the attribute is still
      // recorded as present.
      std::string value;
      if (at_ < input_.size() && input_[at_] == '=') {
        ++at_;
        skipSpace();
        value = readAttributeValue();
      }
      const bool known = std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
      if (!known) attributes.emplace_back(std::move(name), std::move(value));  // the first of a name counts
    }
  }

  std::string readAttributeValue() {
    if (at_ >= input_.size()) return {};
    const char quote = input_[at_];
    std::size_t end;
    if (quote == '"' || quote == '\'') {
      ++at_;
      // A missing closing quote makes the value run to the end of the input.
      end = std::min(input_.find(quote, at_), input_.size());
      std::string value = decodeText(input_.substr(at_, end - at_));
      at_ = std::min(end + 1, input_.size());
      return value;
    }
    // An unquoted value may contain '/', so "href=/a/b" is read whole. The closing '>' is left for
    // readAttributes, and in "href=>" the value is empty.
    end = at_;
    while (end < input_.size() && !isSpace(input_[end]) && input_[end] != '>') ++end;
    std::string value = decodeText(input_.substr(at_, end - at_));
    at_ = end;
    return value;
  }

  // The text up to the element's end tag (any letter case), leaving the reader after that tag;
  // without an end tag, the rest of the input.
  std::string_view readUntilEndTag(std::string_view name) {
    const std::size_t start = at_;
    for (std::size_t i = input_.find("</", start); i != std::string_view::npos; i = input_.find("</", i + 2)) {
      const std::size_t after = i + 2 + name.size();
      // The character after the name is checked as well, so "</scripts>" does not end a script: it
      // stays in the content and the search goes on.
      if (equalsIgnoringCase(input_.substr(i + 2, name.size()), name) &&
          (after >= input_.size() || isSpace(input_[after]) || input_[after] == '/' || input_[after] == '>')) {
        at_ = after;
        skipPast('>');
        // A view into the input, without the end tag; startTag copies it into the element.
        return input_.substr(start, i - start);
      }
    }
    at_ = input_.size();
    return input_.substr(start);
  }

  void endTag(const std::string& name) {
    if (name == "br") {  // "</br>" is read as a line break, as browsers do
      Element* element = makeElement_("br");
      element->parent = &current();
      current().children.emplace_back(element);
      return;
    }
    // Closes the innermost open element of that name and all opened inside it; an end tag with
    // no open element of its name is dropped.
    for (std::size_t i = open_.size(); i-- > 1;) {
      if (open_[i]->tag == name) {
        open_.resize(i);
        return;
      }
    }
  }

  std::string_view input_;
  std::size_t at_ = 0;
  std::function<Element*(std::string)> makeElement_;
  std::vector<Element*> open_;
  std::vector<Element*>& scripts_;
};

}  // namespace

// Names are compared exactly, and parsed ones are lower case. A null result means the attribute is
// absent, whereas one written without a value gives an empty string.
const std::string* Element::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

Document::Document(std::string_view html) {
  // The root has to exist before the parser, which takes a reference to it; being made first, it
  // is elements_.front().
  makeElement("#document");
  Parser parser(html, *elements_.front(), [this](std::string tag) { return makeElement(std::move(tag)); }, scripts_);
  parser.run();
}

Element* Document::makeElement(std::string tag) {
  auto element = std::make_unique<Element>();
  element->tag = std::move(tag);
  // The element's position in elements_, which elementById uses to get from a const view back to
  // the owned element. It holds only while elements_ is neither reordered nor erased from.
  element->index = elements_.size();
  elements_.push_back(std::move(element));
  // Elements are allocated one by one, so this pointer stays valid when elements_ grows.
  return elements_.back().get();
}

std::string Document::title() const {
  const Element* title = firstElement(root(), [](const Element& e) { return e.tag == "title"; });
  if (!title) return {};
  TextLayout layout;
  // Passed to addText directly, since walk would skip a title as hidden. Line breaks within it
  // collapse to spaces, so the result is a single line.
  layout.addText(textContent(*title));
  return layout.finish();
}

Element* Document::elementById(std::string_view id) const {
  const Element* found = firstElement(root(), [id](const Element& e) {
    const std::string* value = e.attribute("id");
    return value && *value == id;
  });
  // Elements are owned by the document; the tree only hands out const views of them.
  return found ? elements_[found->index].get() : nullptr;
}

std::vector<std::string> Document::inlineScripts() const {
  std::vector<std::string> texts;
  for (const Element* script : scripts_) {
    // A script with a "src" is left out even when it also has text of its own.
    if (script->attribute("src")) continue;
    if (const std::string* type = script->attribute("type")) {
      const std::string_view kind = *type;
      // The whole value must match, so a type with parameters or "module" is left out. A missing
      // or empty type counts as script.
      const bool isScript = kind.empty() || equalsIgnoringCase(kind, "text/javascript") ||
                            equalsIgnoringCase(kind, "application/javascript") ||
                            equalsIgnoringCase(kind, "text/ecmascript") ||
                            equalsIgnoringCase(kind, "application/ecmascript");
      if (!isScript) continue;
    }
    texts.push_back(textContent(*script));
  }
  return texts;
}

std::string Document::visibleText() const {
  const Element* body = firstElement(root(), [](const Element& e) { return e.tag == "body"; });
  TextLayout layout;
  // Without a body element the whole tree is laid out; hidden elements such as head are skipped
  // either way.
  layout.walk(body ? *body : root());
  return layout.finish();
}

std::string Document::textContent(const Element& element) {
  std::string text;
  collectText(element, text);
  return text;
}

// Replaces the children with one literal text node; markup in text is not parsed. Former child
// elements remain owned by elements_, so pointers to them stay valid, but they lose their parent
// and queries that walk the tree no longer reach them.
void Document::setTextContent(Element& element, std::string text) {
  for (Node& child : element.children) {
    if (auto* inner = std::get_if<Element*>(&child)) (*inner)->parent = nullptr;
  }
  element.children.clear();
  // Empty text leaves no child at all, as in a parsed element without content.
  if (!text.empty()) element.children.emplace_back(std::move(text));
}

}  // namespace html
