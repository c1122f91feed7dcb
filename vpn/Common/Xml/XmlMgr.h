#ifndef VPN_COMMON_XML_XMLMGR_H_
#define VPN_COMMON_XML_XMLMGR_H_

#include <string>

// The receiver of XML parse events. A parser calls these, in document order,
// on the caller's thread: startElement, then one addAttribute per attribute in
// document order, then the element's text pieces and children, then
// endElement. Text may arrive in several setElementValue pieces (at entity
// references and CDATA boundaries, and white space between elements as pieces
// of its own); a manager that needs an element's whole text joins them.
// Parsers never own or delete the manager.
class XmlMgr {
 public:
  virtual ~XmlMgr() = default;

  // The element's name as written, prefix included.
  virtual void startElement(const std::string& name) = 0;
  virtual void endElement(const std::string& name) = 0;
  // One piece of character data, entities and character references resolved.
  virtual void setElementValue(const std::string& text) = 0;
  // One attribute of the element last started, after normalization and entity
  // replacement; namespace declarations arrive as ordinary attributes.
  virtual void addAttribute(const std::string& name, const std::string& value) = 0;
};

#endif  // VPN_COMMON_XML_XMLMGR_H_
