// Allocation failures inside the library turn into results, never exceptions:
// the device object and queue entries come from non-throwing allocation,
// which this program can make fail.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "fake_hid_backend.h"
#include "fake_joystick_backend.h"
#include "vexlo_api.h"
#include "vexlo_test_support.h"

namespace {
std::atomic<bool> g_failNothrowNew{false};
}

// Replaces the non-throwing operator new for the whole program; it draws from
// the ordinary operator new so that deletes stay matched.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNew.load()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

using namespace vexlo;

namespace {

class AllocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const auto folder = vexlo_test::EnterFreshFolder("vexlo_alloc_test.run");
    (void)folder;
  }
  void SetUp() override {
    hid_ = std::make_shared<FakeHidBackend>(std::vector<FakeHidInterface>{FakeHidInterface{}});
    InstallHidBackend(hid_);
    InstallJoystickBackend(std::make_shared<FakeJoystickBackend>(FakeJoystickConfig{}));
  }
  void TearDown() override {
    g_failNothrowNew.store(false);
    Vexon_Exit();
    InstallHidBackend(nullptr);
    InstallJoystickBackend(nullptr);
  }
  std::shared_ptr<FakeHidBackend> hid_;
};

TEST_F(AllocationTest, DeviceObjectThatCannotBeMadeLeavesTheLibraryStopped) {
  vexlo_test::LogWatch log;
  g_failNothrowNew.store(true);
  EXPECT_EQ(Vexon_Start(), 0);
  g_failNothrowNew.store(false);
  EXPECT_EQ(log.Text(), "|start QZV\n");
  EXPECT_EQ(Vexon_PostBtnMSG(5, 4), 3);
  EXPECT_TRUE(hid_->OpenedPaths().empty());

  EXPECT_EQ(Vexon_Start(), 0);  // memory is back: a normal start
  EXPECT_EQ(Vexon_PostBtnMSG(5, 4), 0);
  EXPECT_EQ(hid_->ReportCount(), 1u);
}

TEST_F(AllocationTest, QueueEntryThatCannotBeMadeLosesOnlyThatSnapshot) {
  ASSERT_EQ(Vexon_Start(), 0);
  g_failNothrowNew.store(true);
  EXPECT_EQ(Vexon_PostBtnMSG(1, 9), 0);
  g_failNothrowNew.store(false);
  EXPECT_EQ(hid_->ReportCount(), 0u);

  EXPECT_EQ(Vexon_PostBtnMSG(2, 8), 0);
  ASSERT_EQ(hid_->ReportCount(), 1u);
  EXPECT_EQ(vexlo_test::Hex(hid_->Reports().back().bytes), "00 00 09 08 00 05 00 00");
}

}  // namespace
