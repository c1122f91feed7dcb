/*
 * Wraps ZRTSaxParser for callers holding an XmlMgr. Each call checks that a manager was given, and
 * logs and fails if not. Otherwise it builds a fresh ZRTSaxParser and passes the input on, with
 * parseFile and parseBuffer only picking the mode of invokeParser.
 */
#include "vpn/Common/Xml/XmlParser.h"

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Xml/ZRTSaxParser.h"

XmlParser::XmlParser(XmlMgr* xmlMgr) : m_pXmlMgr(xmlMgr) {}

XmlParser::~XmlParser() = default;

uint32_t XmlParser::parseFile(const std::string& path) { return invokeParser(path, 1); }

uint32_t XmlParser::parseBuffer(const std::string& xml) { return invokeParser(xml, 0); }

uint32_t XmlParser::parseFileBytes(const std::string& bytes) {
  if (m_pXmlMgr == nullptr) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "XML Manager not provided");
    return GLOBAL_ERROR_UNEXPECTED;
  }
  return ZRTSaxParser(m_pXmlMgr).parseFileBytes(bytes);
}

uint32_t XmlParser::invokeParser(const std::string& input, int mode) {
  if (m_pXmlMgr == nullptr) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "XML Manager not provided");
    return GLOBAL_ERROR_UNEXPECTED;
  }
  // A new ZRTSaxParser for each call, so no parse state carries from one call to the next.
  ZRTSaxParser parser(m_pXmlMgr);
  return parser.startParser(input, mode);
}
