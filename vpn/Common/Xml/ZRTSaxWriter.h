#ifndef VPN_COMMON_XML_ZRTSAXWRITER_H_
#define VPN_COMMON_XML_ZRTSAXWRITER_H_

#include <cstdint>
#include <string>

#include "vpn/Common/Utility/DurableFile.h"
#include "vpn/Common/Xml/SaxWriterIfc.h"

// Builds an XML document in memory with a fixed layout (a line break before
// every start tag, no indentation) and writes it to directory + fileName in
// one all-or-nothing replacement. Names and attribute values are written
// verbatim; a text holding "&", "<" or "]]>" is written in CDATA form. The
// directory is joined to the file name without a separator, so it should end
// with "/". The destructor never writes.
class ZRTSaxWriter : public SaxWriterIfc {
 public:
  // fileCalls, which must outlive the writer, is how the file is replaced;
  // tests make its calls fail.
  ZRTSaxWriter(const std::string& directory, const std::string& fileName,
               const std::string& rootElement, IFileCalls& fileCalls = IFileCalls::System());
  ~ZRTSaxWriter() override;

  // Makes room for a document of bytes, so that building one of that size
  // appends into a single buffer; a larger one still grows as needed.
  void reserve(std::string::size_type bytes);
  // Passed to CDurableFile::SetCopyDirectory: where the old bytes of a file
  // written in place are kept until it is whole again.
  void setCopyDirectory(const std::string& directory) { m_copyDirectory = directory; }

  uint32_t startDocument(const AttributeList* attributes) override;
  uint32_t startElement(const std::string& name, const AttributeList* attributes) override;
  uint32_t characters(const std::string& text) override;
  uint32_t endElement(const std::string& name) override;
  uint32_t endDocument() override;
  // Creates the directory and every missing one above it (mode 0755 less the
  // umask), then replaces the file with the document all or nothing, as
  // CDurableFile does. Returns 0, or GLOBAL_ERROR_UNEXPECTED (logged, naming
  // the call that failed) when the directory cannot be created, the path is
  // refused, or any step of the replacement fails; the old file is then left
  // as it was and no temporary file remains, unless an error record after
  // the failing call's says that the file is torn and where its old and new
  // contents are kept. What goes wrong without costing the write (a file
  // that is a mount point written in place, an access control list not
  // copied) is logged as a warning, with 0; so is a temporary file that a
  // failure could not remove, after the failure.
  uint32_t writeDocument() override;
  std::string getDocument() const override;

 private:
  std::string m_document;
  std::string m_rootElement;
  std::string m_directory;
  std::string m_fileName;
  std::string m_copyDirectory;
  IFileCalls& m_fileCalls;
};

#endif  // VPN_COMMON_XML_ZRTSAXWRITER_H_
