#ifndef VPN_COMMON_XML_XMLPARSER_H_
#define VPN_COMMON_XML_XMLPARSER_H_

#include <cstdint>
#include <string>

#include "vpn/Common/Xml/XmlMgr.h"

// Parses an XML file or an in-memory XML text into an XmlMgr, which receives
// every event before the parse call returns. The parser does not own the
// manager; it may be null, and then every parse fails. Events delivered before
// a parse error are not undone. External entities, external DTDs and the
// network are never loaded.
class XmlParser {
 public:
  explicit XmlParser(XmlMgr* xmlMgr);
  virtual ~XmlParser();

  // Same as invokeParser(path, 1).
  uint32_t parseFile(const std::string& path);
  // Same as invokeParser(xml, 0).
  uint32_t parseBuffer(const std::string& xml);
  // The bytes read from a file, parsed as parseFile parses that file (nothing
  // ignored; empty bytes fail as an empty file does), so that a caller can
  // read the file once for every use. Returns as invokeParser.
  uint32_t parseFileBytes(const std::string& bytes);
  // mode 0: input is the XML text (leading white space ignored); mode 1: input
  // is a file path. Returns 0 when the document was parsed
  // without error, GLOBAL_ERROR_UNEXPECTED for no manager, empty input, another mode, an unreadable
  // file, a document that is not well-formed or one that has a document type declaration.
  uint32_t invokeParser(const std::string& input, int mode);

 private:
  XmlMgr* m_pXmlMgr;  // Not owned.
};

#endif  // VPN_COMMON_XML_XMLPARSER_H_
