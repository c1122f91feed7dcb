#include "vpn/Common/Xml/ZRTSaxParser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "vpn/Common/Log/CAppLog.h"

namespace {

void DiscardGenericError(void* /*ctx*/, const char* /*msg*/, ...) {}

// Silences libxml2's generic error channel on this thread while it lives and
// restores the previous one afterwards. The parser's own errors go to errorCB,
// but some (a file that cannot be opened while the context is created, I/O
// errors) are printed through the generic channel on standard error.
class GenericErrorSilencer {
 public:
  GenericErrorSilencer() : m_savedFunc(xmlGenericError), m_savedContext(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, DiscardGenericError);
  }
  ~GenericErrorSilencer() { xmlSetGenericErrorFunc(m_savedContext, m_savedFunc); }
  GenericErrorSilencer(const GenericErrorSilencer&) = delete;
  GenericErrorSilencer& operator=(const GenericErrorSilencer&) = delete;

 private:
  xmlGenericErrorFunc m_savedFunc;
  void* m_savedContext;
};

// The options every parse runs with, whatever the process-wide defaults say:
// no entity substitution, no DTD loading or validation, no network. Only
// predefined entities, character references and internal entities are
// resolved, so nothing outside the document can reach the manager.
constexpr int kParseOptions = XML_PARSE_NONET;
constexpr int kForbiddenOptions =
    XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID;

XmlMgr* ManagerOf(void* ctx) {
  return ctx == nullptr ? nullptr
                        : static_cast<XmlMgr*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// The strings handed to managers on this thread, refilled for each event so
// that a parse allocates only when a string outgrows every one before it.
struct EventStrings {
  std::string name;           // An element name.
  std::string attributeName;  // An attribute's name.
  std::string value;          // An attribute value or a piece of text.
};
thread_local EventStrings t_strings;

// Refills buffer with length bytes of text, keeping its storage (clearing
// and appending takes fewer steps than assign, which allows for overlap).
void Assign(std::string& buffer, const char* text, std::size_t length) {
  buffer.clear();
  buffer.append(text, length);
}

void Assign(std::string& buffer, const xmlChar* text) {
  const char* chars = text == nullptr ? "" : reinterpret_cast<const char*>(text);
  Assign(buffer, chars, std::strlen(chars));
}

// Ends the parse as malformed at a document type declaration, before its
// internal subset is read. The policy file never holds one, and entity
// declarations are the only way a small document can make libxml2 hand out
// text many times its own size (one large entity referenced many times, or
// entities built from entities).
void RefuseDocumentType(void* ctx, const xmlChar* /*name*/, const xmlChar* /*externalId*/,
                        const xmlChar* /*systemId*/) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// The bytes of a file handed to libxml2 as its reader would hand over the
// file: in order, then the end.
struct Bytes {
  const char* next;
  std::size_t left;
};

int ReadBytes(void* context, char* buffer, int length) {
  Bytes* bytes = static_cast<Bytes*>(context);
  const std::size_t count =
      length <= 0 ? 0 : std::min(bytes->left, static_cast<std::size_t>(length));
  std::memcpy(buffer, bytes->next, count);
  bytes->next += count;
  bytes->left -= count;
  return static_cast<int>(count);
}

}  // namespace

ZRTSaxParser::ZRTSaxParser(XmlMgr* xmlMgr) : m_pXmlMgr(xmlMgr) {}

ZRTSaxParser::~ZRTSaxParser() = default;

uint32_t ZRTSaxParser::parseFileBytes(const std::string& bytes) {
  GenericErrorSilencer silencer;
  // The context reads the bytes through a reader, as the context of a file
  // reads the file: nothing is skipped, and an empty file is an empty
  // document.
  Bytes unread = {bytes.data(), bytes.size()};
  xmlParserCtxtPtr ctxt =
      xmlCreateIOParserCtxt(nullptr, nullptr, ReadBytes, nullptr, &unread, XML_CHAR_ENCODING_NONE);
  if (ctxt == nullptr) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "xmlCreateIOParserCtxt", GLOBAL_ERROR_NULL_POINTER,
                           nullptr, nullptr);
    return GLOBAL_ERROR_UNEXPECTED;
  }
  return startParser(ctxt);
}

uint32_t ZRTSaxParser::startParser(const std::string& input, int mode) {
  if (input.empty()) return GLOBAL_ERROR_UNEXPECTED;

  GenericErrorSilencer silencer;
  xmlParserCtxtPtr ctxt = nullptr;
  if (mode == 1) {
    ctxt = xmlCreateFileParserCtxt(input.c_str());
    if (ctxt == nullptr) {
      CAppLog::LogReturnCode(LOG_PLACE, 'E', "xmlCreateFileParserCtxt", GLOBAL_ERROR_NULL_POINTER,
                             nullptr, nullptr);
      return GLOBAL_ERROR_UNEXPECTED;
    }
  } else if (mode == 0) {
    const std::string::size_type start = input.find_first_not_of(" \n\r\t");
    if (start == std::string::npos) return GLOBAL_ERROR_UNEXPECTED;
    const std::string::size_type length = input.size() - start;
    // libxml2 takes the length as an int; a longer text cannot be parsed.
    if (length <= static_cast<std::string::size_type>(INT_MAX)) {
      ctxt = xmlCreateMemoryParserCtxt(input.data() + start, static_cast<int>(length));
    }
    if (ctxt == nullptr) {
      CAppLog::LogReturnCode(LOG_PLACE, 'E', "xmlCreateMemoryParserCtxt", GLOBAL_ERROR_NULL_POINTER,
                             nullptr, nullptr);
      return GLOBAL_ERROR_UNEXPECTED;
    }
  } else {
    return GLOBAL_ERROR_UNEXPECTED;
  }
  return startParser(ctxt);
}

uint32_t ZRTSaxParser::startParser(xmlParserCtxtPtr ctxt) {
  // Set before our handler table goes in, since some options edit the table.
  // xmlCtxtUseOptions resets the fields behind the forbidden options but keeps
  // their bits in ctxt->options when the defaults set them, so clear those too.
  xmlCtxtUseOptions(ctxt, kParseOptions);
  ctxt->options &= ~kForbiddenOptions;

  ctxt->_private = m_pXmlMgr;
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof(handler));
  handler.startElement = startElementCB;
  handler.endElement = endElementCB;
  handler.characters = elementValueCB;
  handler.error = errorCB;
  handler.internalSubset = RefuseDocumentType;
  // The context's own table goes back in before the context is freed, so that
  // libxml2 frees the table it allocated and never ours.
  xmlSAXHandlerPtr ownHandler = ctxt->sax;
  ctxt->sax = &handler;

  uint32_t result = 0;
  const int rc = xmlParseDocument(ctxt);
  if (rc != 0) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "xmlParseDocument", static_cast<unsigned int>(rc),
                           nullptr, nullptr);
    result = GLOBAL_ERROR_UNEXPECTED;
  }

  ctxt->sax = ownHandler;
  // With these handlers libxml2 builds no tree, only a stand-in document for
  // entity declarations.
  xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  return result;
}

void ZRTSaxParser::errorCB(void* /*ctx*/, const char* /*msg*/, ...) {}

void ZRTSaxParser::startElementCB(void* ctx, const xmlChar* name, const xmlChar** attributes) {
  XmlMgr* mgr = ManagerOf(ctx);
  if (mgr == nullptr) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "No XML Manager provided.");
    return;
  }
  EventStrings& strings = t_strings;
  Assign(strings.name, name);
  mgr->startElement(strings.name);
  if (attributes == nullptr) return;
  for (const xmlChar** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
    Assign(strings.attributeName, a[0]);
    Assign(strings.value, a[1]);
    mgr->addAttribute(strings.attributeName, strings.value);
  }
}

void ZRTSaxParser::endElementCB(void* ctx, const xmlChar* name) {
  XmlMgr* mgr = ManagerOf(ctx);
  if (mgr == nullptr) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "No XML Manager provided.");
    return;
  }
  EventStrings& strings = t_strings;
  Assign(strings.name, name);
  mgr->endElement(strings.name);
}

void ZRTSaxParser::elementValueCB(void* ctx, const xmlChar* characters, int length) {
  XmlMgr* mgr = ManagerOf(ctx);
  if (mgr == nullptr) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "No XML Manager provided.");
    return;
  }
  EventStrings& strings = t_strings;
  if (length <= 0 || characters == nullptr)
    strings.value.clear();
  else
    Assign(strings.value, reinterpret_cast<const char*>(characters),
           static_cast<std::size_t>(length));
  mgr->setElementValue(strings.value);
}
