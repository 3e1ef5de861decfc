// The element tree of a page in a small subset of HTML, as the script page builds and shows it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace html {

struct Element;

// A child of an element: a text node (its decoded text) or an element.
using Node = std::variant<std::string, Element*>;

struct Element {
  std::string tag;  // lower case; "#document" for the root
  std::vector<std::pair<std::string, std::string>> attributes;  // names in lower case, in order
  std::vector<Node> children;
  Element* parent = nullptr;  // nullptr for the root and for elements taken out of the tree
  std::size_t index = 0;      // the element's place among all elements the document has made

  // The value of the attribute, or nullptr when the element has none of that name.
  const std::string* attribute(std::string_view name) const;
};

class Document {
 public:
  // Elements nested deeper than this are kept, but as siblings at the deepest level (each
  // after the one before it, holding its own content), so that no page can make the tree, and
  // the walks over it, arbitrarily deep.
  static constexpr std::size_t kMaxDepth = 256;

  // Parses any text: markup that is not well formed is read the way a tolerant browser reads
  // it, and parsing never fails.
  explicit Document(std::string_view html);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const Element& root() const { return *elements_.front(); }

  // The text of the first <title> element, with white space collapsed; empty when none.
  std::string title() const;
  // The first element in document order that is in the tree and has this id; nullptr if none.
  Element* elementById(std::string_view id) const;
  // The text of every <script> element without a src attribute and of a script type, in
  // document order, as the element holds it now.
  std::vector<std::string> inlineScripts() const;
  // The text of the body (the whole document when it has none) as it is shown: block
  // elements and line breaks on lines of their own, white space collapsed, empty lines left
  // out, and the content of head, script, style and the like not shown.
  std::string visibleText() const;

  // The text of all text nodes under the element, in order.
  static std::string textContent(const Element& element);
  // Replaces the element's children with one text node (none when text is empty); the
  // elements that were below it leave the tree but stay valid.
  static void setTextContent(Element& element, std::string text);

 private:
  Element* makeElement(std::string tag);

  std::vector<std::unique_ptr<Element>> elements_;  // every element ever made; [0] is the root
  std::vector<Element*> scripts_;
};

}  // namespace html
