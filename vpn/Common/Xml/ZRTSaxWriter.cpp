#include "vpn/Common/Xml/ZRTSaxWriter.h"

#include <cerrno>
#include <cstring>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/sysutils.h"

namespace {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kCdataEnd[] = "]]>";

// Appends text to document as one or more CDATA sections. A section cannot
// hold "]]>", so each occurrence is split between "]]" and ">", which start
// the next section.
void AppendCdataForm(std::string& document, const std::string& text) {
  std::string::size_type from = 0;
  for (std::string::size_type p = text.find(kCdataEnd); p != std::string::npos;
       p = text.find(kCdataEnd, from)) {
    document += "<![CDATA[";
    document.append(text, from, p + 2 - from);
    document += kCdataEnd;
    from = p + 2;
  }
  document += "<![CDATA[";
  document.append(text, from, std::string::npos);
  document += kCdataEnd;
}

// True when text can follow document verbatim: it holds no "&", "<" or "]]>",
// and it does not complete a "]]>" that the end of document began. Scans with
// a table of the three bytes that matter, one lookup per byte.
bool IsPlainText(const std::string& document, const std::string& text) {
  struct Table {
    bool marks[256] = {};
    Table() {
      for (unsigned char mark : {'&', '<', '>'}) marks[mark] = true;
    }
  };
  static const Table kTable;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::string::size_type size = text.size();
  for (std::string::size_type i = 0; i < size; ++i) {
    if (!kTable.marks[bytes[i]]) continue;
    if (bytes[i] != '>' || (i >= 2 && bytes[i - 1] == ']' && bytes[i - 2] == ']')) return false;
  }
  const std::string::size_type end = document.size();
  if (size >= 1 && text[0] == '>' && end >= 2 && document[end - 1] == ']' &&
      document[end - 2] == ']')
    return false;
  if (size >= 2 && text[0] == ']' && text[1] == '>' && end >= 1 && document[end - 1] == ']')
    return false;
  return true;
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

void ZRTSaxWriter::reserve(std::string::size_type bytes) { m_document.reserve(bytes); }

uint32_t ZRTSaxWriter::startElement(const std::string& name, const AttributeList* attributes) {
  m_document.append("\n<", 2);
  m_document += name;
  if (attributes != nullptr) {
    for (const auto& attribute : *attributes) {
      m_document += ' ';
      m_document += attribute.first;
      m_document.append("=\"", 2);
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
  if (IsPlainText(m_document, text))
    m_document += text;
  else
    AppendCdataForm(m_document, text);
  return 0;
}

uint32_t ZRTSaxWriter::endElement(const std::string& name) {
  m_document.append("</", 2);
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
  if (!createDirectoryPath(m_directory, m_fileCalls)) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "ZRTSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED,
                           nullptr, "Error creating needed directory");
    return GLOBAL_ERROR_UNEXPECTED;
  }

  // The old file stays whole until the new one is complete on disk.
  const std::string path = m_directory + m_fileName;
  CDurableFile file(m_fileCalls);
  file.SetCopyDirectory(m_copyDirectory);
  const CDurableFile::Status status = file.Replace(path, m_document);
  if (status.refused()) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "ZRTSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED,
                           nullptr, "%s", status.ToString().c_str());
    return GLOBAL_ERROR_UNEXPECTED;
  }
  if (!status.ok()) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', status.call().c_str(),
                           static_cast<unsigned int>(status.error()), std::strerror(status.error()),
                           "%s", status.path().c_str());
    if (status.damaged()) CAppLog::LogDebugMessage(LOG_PLACE, 'E', "%s", status.damage().c_str());
    for (const std::string& warning : status.warnings())
      CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s", warning.c_str());
    return GLOBAL_ERROR_UNEXPECTED;
  }
  for (const std::string& warning : status.warnings())
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s", warning.c_str());
  return 0;
}

std::string ZRTSaxWriter::getDocument() const { return m_document; }
