#ifndef VPN_COMMON_XML_ZRTSAXPARSER_H_
#define VPN_COMMON_XML_ZRTSAXPARSER_H_

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <cstdint>
#include <string>

#include "vpn/Common/Xml/XmlMgr.h"

// Runs libxml2's SAX1 parser over one document and turns its callbacks into
// XmlMgr events. Only the element, character and error callbacks are set, and
// one that refuses a document type declaration: CDATA content and white space
// between elements arrive as text, predefined entities and character
// references are resolved by libxml2, and libxml2's error messages are
// discarded. A document with a DOCTYPE fails like a malformed one before any
// event, so no entity declaration is ever read or expanded; the parser context
// never loads an external entity, an external DTD or anything from the
// network. Does not own the manager.
class ZRTSaxParser {
 public:
  explicit ZRTSaxParser(XmlMgr* xmlMgr);
  virtual ~ZRTSaxParser();

  // mode 0: input is the XML text (leading " \n\r\t" skipped); mode 1: input is
  // a file path. Returns 0 for a well-formed document without a DOCTYPE, else
  // GLOBAL_ERROR_UNEXPECTED (empty or blank input and other modes unreported;
  // a context that cannot be created and a parse error, a DOCTYPE included,
  // are logged).
  uint32_t startParser(const std::string& input, int mode);
  // The bytes read from a file, parsed as mode 1 parses that file: nothing is
  // skipped, and empty bytes are an empty document, a parse error. Returns
  // and logs as startParser.
  uint32_t parseFileBytes(const std::string& bytes);

  // libxml2 callbacks. ctx is the parser context, whose _private holds the
  // XmlMgr (XmlMgr*) that receives the events, so a caller may drive them
  // with a context of its own; without a context or manager the event is
  // logged and dropped. The strings handed to the manager are buffers of the
  // calling thread, refilled for each event: valid during the call only.
  static void errorCB(void* ctx, const char* msg, ...);
  static void startElementCB(void* ctx, const xmlChar* name, const xmlChar** attributes);
  static void endElementCB(void* ctx, const xmlChar* name);
  static void elementValueCB(void* ctx, const xmlChar* characters, int length);

 private:
  // Parses with ctxt, made for one of the inputs above, and frees it.
  uint32_t startParser(xmlParserCtxtPtr ctxt);

  XmlMgr* m_pXmlMgr;  // Not owned.
};

#endif  // VPN_COMMON_XML_ZRTSAXPARSER_H_
