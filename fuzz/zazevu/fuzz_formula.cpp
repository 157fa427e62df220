// The evaluator on any text, and the formula engine on any formula body against a few
// fields and tax tables: only the documented exceptions may come out.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fields.h"
#include "formula.h"
#include "plinth/errors.h"

namespace {

using zazevu_test::TFields;

const common::TXmlDocument& Tables() {
  static const common::TXmlDocument doc = common::TXmlDocument::Parse(
      "<root><OtherOpt><TaxTable><T><row to=\"10\" rate=\"0.1\" dec=\"1\"/><row to=\"max\" rate=\"0.2\" dec=\"2\"/></T>"
      "<B><row to=\"x\" rate=\"r\" dec=\"d\"/></B></TaxTable></OtherOpt></root>");
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  zazevu::TParser parser;
  try {
    parser.Evaluate(input);
  } catch (const zazevu::EParserError&) {
  } catch (const zazevu::EMathError&) {
  }

  TFields fields;
  fields.texts = {{"aaaaaa", "12.5"}, {"bbbbbb", ""}, {"cccccc", "-3"}, {"dddddd", "x+1"}};
  zazevu::TFormulaEngine engine(parser, fields);
  engine.SetData(&Tables());
  try {
    engine.RunBody(input);
  } catch (const zazevu::EParserError&) {
  } catch (const zazevu::EMathError&) {
  } catch (const plinth::ETax&) {
  }
  return 0;
}
