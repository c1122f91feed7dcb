// The writer: arbitrary attribute values and texts through ZRTSaxWriter and
// back through the parser. The input is cut at every 0xFF byte: the first
// piece is an attribute value of the root, then each pair of pieces becomes an
// element <e v="VALUE">TEXT</e>, whose text is handed to the writer in parts
// cut at every 0xFE byte. When every part of a text is one that a document
// carries unchanged and every value also holds no quote, "<", "&", tab or line feed
// (the writer writes values verbatim and a parser normalizes white space in
// them), the document is well-formed and gives back the same strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XmlTestSupport.h"
#include "vpn/Common/Xml/XmlParser.h"
#include "vpn/Common/Xml/ZRTSaxWriter.h"

namespace {

bool WritableValue(const std::string& value) {
  return fuzzsupport::StorableText(value) && value.find_first_of("\"<&\t\n") == std::string::npos;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += part;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::LogCapture log;  // Keeps any report off the system log.
  log.clear();
  const std::vector<std::string> pieces = fuzzsupport::Split(data, size, '\xFF');

  ZRTSaxWriter writer("/nonexistent/", "unused.xml", "r");
  bool checkable = WritableValue(pieces[0]);
  const AttributeList rootAttributes = {{"a", pieces[0]}};
  writer.startDocument(&rootAttributes);
  std::vector<std::string> values;
  std::vector<std::string> texts;
  for (size_t i = 1; i < pieces.size(); i += 2) {
    values.push_back(pieces[i]);
    checkable = checkable && WritableValue(pieces[i]);
    const AttributeList attributes = {{"v", pieces[i]}};
    writer.startElement("e", &attributes);
    std::vector<std::string> parts;
    if (i + 1 < pieces.size()) {
      const std::string& text = pieces[i + 1];
      parts =
          fuzzsupport::Split(reinterpret_cast<const uint8_t*>(text.data()), text.size(), '\xFE');
    }
    for (const std::string& part : parts) {
      writer.characters(part);
      checkable = checkable && fuzzsupport::StorableText(part);  // Whole characters each.
    }
    texts.push_back(Join(parts));
    writer.endElement("e");
  }
  writer.endDocument();
  const std::string document = writer.getDocument();

  xmltest::RecordingXmlMgr events;
  XmlParser parser(&events);
  const uint32_t result = parser.parseBuffer(document);
  if (!checkable) return 0;

  const std::string shown = "document: " + fuzzsupport::Printable(document);
  FUZZ_CHECK(result == 0, shown);
  std::vector<std::string> gotValues;
  std::string rootValue;
  size_t rootValues = 0;
  for (const std::string& event : events.events) {
    if (event.compare(0, 7, "attr v=") == 0) gotValues.push_back(event.substr(7));
    if (event.compare(0, 7, "attr a=") == 0) {
      rootValue = event.substr(7);
      ++rootValues;
    }
  }
  FUZZ_CHECK(rootValues == 1 && rootValue == pieces[0], shown);
  FUZZ_CHECK(gotValues == values, shown);
  FUZZ_CHECK(events.joinedTexts("e") == texts, shown);
  return 0;
}
