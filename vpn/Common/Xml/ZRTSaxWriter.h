#ifndef VPN_COMMON_XML_ZRTSAXWRITER_H_
#define VPN_COMMON_XML_ZRTSAXWRITER_H_

#include <cstdint>
#include <string>

#include "vpn/Common/Xml/SaxWriterIfc.h"

// Builds an XML document in memory with a fixed layout (a line break before
// every start tag, no indentation) and writes it to directory + fileName in
// one stream write. Names and attribute values are written verbatim; a text
// holding "&", "<" or "]]>" is written in CDATA form. The directory is joined
// to the file name without a separator, so it should end with "/". The
// destructor never writes.
class ZRTSaxWriter : public SaxWriterIfc {
 public:
  ZRTSaxWriter(const std::string& directory, const std::string& fileName,
               const std::string& rootElement);
  ~ZRTSaxWriter() override;

  uint32_t startDocument(const AttributeList* attributes) override;
  uint32_t startElement(const std::string& name, const AttributeList* attributes) override;
  uint32_t characters(const std::string& text) override;
  uint32_t endElement(const std::string& name) override;
  uint32_t endDocument() override;
  // Creates the directory and every missing one above it, then truncates or
  // creates the file and writes the document. Returns 0, or
  // GLOBAL_ERROR_UNEXPECTED (logged) when the directory cannot be created (no
  // file is touched), the file cannot be opened, or the write, flush or close
  // fails (the file may then be left empty or partly written).
  uint32_t writeDocument() override;
  std::string getDocument() const override;

 private:
  std::string m_document;
  std::string m_rootElement;
  std::string m_directory;
  std::string m_fileName;
};

#endif  // VPN_COMMON_XML_ZRTSAXWRITER_H_
