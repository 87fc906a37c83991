// Tests of the large one-shot text buffers.
#include "platform/bulk_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace brtr {
namespace {

TEST(BulkText, HoldsWhatIsAppendedWhateverItsSize) {
  // Below, at and far above the size from which the memory is taken in one piece.
  for (const std::size_t size : {std::size_t{100}, std::size_t{1} << 20, std::size_t{9} << 20}) {
    SCOPED_TRACE(size);
    BulkText bulk;
    std::string plain;
    bulk.reserve(size / 2);  // and grown past what was reserved
    for (std::size_t i = 0; plain.size() < size; ++i) {
      const std::string piece = "ad " + std::to_string(i) + " \r\n";
      bulk += piece;
      plain += piece;
    }
    ASSERT_EQ(bulk.size(), plain.size());
    EXPECT_TRUE(std::string_view(bulk) == std::string_view(plain));
    const BulkText copy = bulk;
    EXPECT_TRUE(std::string_view(copy) == std::string_view(plain));
    bulk.clear();
    bulk.shrink_to_fit();
    EXPECT_TRUE(bulk.empty());
  }
}

}  // namespace
}  // namespace brtr
