#ifndef VPN_COMMON_XML_SAXWRITERIFC_H_
#define VPN_COMMON_XML_SAXWRITERIFC_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Attributes of one element as (name, value) pairs, written in list order.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Produces an XML document from calls in document order: startDocument, any
// nested startElement / characters / endElement groups, endDocument, then
// writeDocument. Balance and order are not checked. Attribute lists may be
// null for none. Every call but writeDocument and getDocument returns 0.
class SaxWriterIfc {
 public:
  virtual ~SaxWriterIfc() = default;

  // Starts the document afresh, discarding anything built before, and opens
  // the root element with the given attributes.
  virtual uint32_t startDocument(const AttributeList* attributes) = 0;
  virtual uint32_t startElement(const std::string& name, const AttributeList* attributes) = 0;
  // Text of the current element; the writer keeps it well-formed.
  virtual uint32_t characters(const std::string& text) = 0;
  virtual uint32_t endElement(const std::string& name) = 0;
  // Closes the root element.
  virtual uint32_t endDocument() = 0;
  // Writes the document to its file. 0 on success, else an error code.
  virtual uint32_t writeDocument() = 0;
  // The document built so far.
  virtual std::string getDocument() const = 0;
};

#endif  // VPN_COMMON_XML_SAXWRITERIFC_H_
