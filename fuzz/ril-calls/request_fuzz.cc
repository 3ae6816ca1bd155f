// Arbitrary request records through the dispatch rows of the call-control and supplementary
// families, each row's input rule applied first as the driver does: no row may crash, and every
// command text a handler queues is one command line ("AT...\r" with no other CR or LF).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/supplementary/supplementary.h"

namespace {

bool OneLine(const std::string& text) {
  if (text.empty()) return true;  // completed without being sent
  if (text.rfind("AT", 0) != 0 || text.back() != '\r') return false;
  return text.find_first_of("\r\n") == text.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ril::testing::FakeContext context;
  ril::CallFamily calls;
  ril::SupplementaryFamily supplementary;
  calls.Configure(context);
  supplementary.Configure(context);
  std::shared_ptr<ril::ClientHandle> handle;
  std::vector<uint8_t> in(data + 1, data + size);
  const uint8_t* record = in.empty() ? nullptr : in.data();
  ril::Family* families[] = {&calls, &supplementary};
  for (ril::Family* family : families) {
    for (const ril::DispatchRow& row : family->Rows()) {
      if (row.index % 64 != data[0] % 64) continue;
      if (!ril::InputPasses(row.input, row.size, record, static_cast<uint32_t>(in.size()))) continue;
      row.handle(*family, context, handle, record, static_cast<uint32_t>(in.size()));
    }
  }
  for (const auto& q : context.queued) {
    if (!OneLine(q.text)) std::abort();
  }
  return 0;
}
