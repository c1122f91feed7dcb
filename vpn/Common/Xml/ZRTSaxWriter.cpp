#include "vpn/Common/Xml/ZRTSaxWriter.h"

#include <cerrno>
#include <cstring>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kCdataEnd[] = "]]>";

// text as one or more CDATA sections. A section cannot hold "]]>", so each
// occurrence is split between "]]" and ">", which start the next section.
std::string CdataForm(const std::string& text) {
  std::string result;
  std::string::size_type from = 0;
  for (std::string::size_type p = text.find(kCdataEnd); p != std::string::npos;
       p = text.find(kCdataEnd, from)) {
    result += "<![CDATA[";
    result.append(text, from, p + 2 - from);
    result += kCdataEnd;
    from = p + 2;
  }
  result += "<![CDATA[";
  result.append(text, from, std::string::npos);
  result += kCdataEnd;
  return result;
}

}  // namespace

ZRTSaxWriter::ZRTSaxWriter(const std::string& directory, const std::string& fileName,
                           const std::string& rootElement, IFileCalls& fileCalls)
    : m_rootElement(rootElement),
      m_directory(directory),
      m_fileName(fileName),
      m_fileCalls(fileCalls) {}

ZRTSaxWriter::~ZRTSaxWriter() = default;

uint32_t ZRTSaxWriter::startDocument(const AttributeList* attributes) {
  m_document = kXmlDeclaration;
  return startElement(m_rootElement, attributes);
}

uint32_t ZRTSaxWriter::startElement(const std::string& name, const AttributeList* attributes) {
  m_document += '\n';
  m_document += '<';
  m_document += name;
  if (attributes != nullptr) {
    for (const auto& attribute : *attributes) {
      m_document += ' ';
      m_document += attribute.first;
      m_document += "=\"";
      m_document += attribute.second;
      m_document += '"';
    }
  }
  m_document += '>';
  return 0;
}

uint32_t ZRTSaxWriter::characters(const std::string& text) {
  // "]]>" is as forbidden in character data as a bare "&" or "<", also when
  // the text completes one that the end of an earlier text began.
  const std::string joint =
      m_document.substr(m_document.size() < 2 ? 0 : m_document.size() - 2) + text.substr(0, 2);
  if (text.find_first_of("&<") == std::string::npos && text.find(kCdataEnd) == std::string::npos &&
      joint.find(kCdataEnd) == std::string::npos) {
    m_document += text;
  } else {
    m_document += CdataForm(text);
  }
  return 0;
}

uint32_t ZRTSaxWriter::endElement(const std::string& name) {
  m_document += "</";
  m_document += name;
  m_document += '>';
  return 0;
}

uint32_t ZRTSaxWriter::endDocument() {
  m_document += "\n</";
  m_document += m_rootElement;
  m_document += ">\n";
  return 0;
}

uint32_t ZRTSaxWriter::writeDocument() {
  if (!createDirectoryPath(m_directory)) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "ZRTSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED,
                           nullptr, "Error creating needed directory");
    return GLOBAL_ERROR_UNEXPECTED;
  }

  // The old file stays whole until the new one is complete on disk.
  const std::string path = m_directory + m_fileName;
  CDurableFile::Failure failure;
  if (!CDurableFile(m_fileCalls).Replace(path, m_document, &failure)) {
    if (failure.call.empty()) {
      CAppLog::LogReturnCode(LOG_PLACE, 'E', "ZRTSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED,
                             nullptr, "%s", failure.reason.c_str());
    } else {
      CAppLog::LogReturnCode(LOG_PLACE, 'E', failure.call.c_str(),
                             static_cast<unsigned int>(failure.error), std::strerror(failure.error),
                             "%s", failure.path.c_str());
    }
    return GLOBAL_ERROR_UNEXPECTED;
  }
  return 0;
}

std::string ZRTSaxWriter::getDocument() const { return m_document; }
