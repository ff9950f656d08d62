// The run-time binding: loading, missing exports, unbinding, and unbinding
// while a call through the binding is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "library_binding.h"
#include "library_binding_testing.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace std::chrono_literals;

namespace {

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void expect_all_empty() {
  const LibraryBinding b = library_binding_snapshot();
  EXPECT_EQ(b.module, nullptr);
  EXPECT_EQ(b.start, nullptr);
  EXPECT_EQ(b.exit, nullptr);
  EXPECT_EQ(b.post_btn, nullptr);
  EXPECT_EQ(b.post_multi, nullptr);
  BindingCall call;
  EXPECT_EQ(call.start(), nullptr);
  EXPECT_EQ(call.exit(), nullptr);
  EXPECT_EQ(call.post_btn(), nullptr);
  EXPECT_EQ(call.post_multi(), nullptr);
}

// Whether the stand-in library is still mapped into the process.
bool stand_in_loaded() {
#if defined(_WIN32)
  return GetModuleHandleW(L"vexlo.dll") != nullptr;
#else
  void* h = dlopen(STAND_IN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
#endif
}

class LibraryBindingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unbind_library();
    set_library_file_for_testing(nullptr);
  }
};

TEST_F(LibraryBindingTest, MissingLibraryFailsAndChangesNothing) {
  set_library_file_for_testing("no-such-folder/vexlo-missing.lib");
  EXPECT_EQ(bind_library(), -1);
  expect_all_empty();
}

TEST_F(LibraryBindingTest, LibraryWithThreeExportsBindsThoseThree) {
  // The stand-in lies beside this test program under the library's own file
  // name, so the default lookup finds it.
  ASSERT_EQ(bind_library(), 1);
  EXPECT_TRUE(stand_in_loaded());
  {
    BindingCall call;
    ASSERT_NE(call.start(), nullptr);
    ASSERT_NE(call.exit(), nullptr);
    ASSERT_NE(call.post_btn(), nullptr);
    EXPECT_EQ(call.post_multi(), nullptr);  // the missing export
    EXPECT_EQ(call.start()(), 11);
    EXPECT_EQ(call.exit()(), 22);
    EXPECT_EQ(call.post_btn()(5, 4), 5004);
    EXPECT_EQ(call.post_btn()(2, -56), 1944);
  }
  // Bound once: a second bind keeps the first binding.
  const LibraryBinding first = library_binding_snapshot();
  EXPECT_EQ(bind_library(), 1);
  EXPECT_EQ(library_binding_snapshot().module, first.module);

  unbind_library();
  expect_all_empty();
  EXPECT_FALSE(stand_in_loaded());
}

TEST_F(LibraryBindingTest, UnbindOnUnboundDoesNothing) {
  unbind_library();
  expect_all_empty();
  unbind_library();
  expect_all_empty();
}

std::atomic<bool> g_call_entered{false};
std::atomic<bool> g_call_release{false};
std::atomic<int> g_slow_calls{0};

int32_t VEXON_CALL slow_post_multi(const BtnMsgRecord*, int32_t count) {
  g_slow_calls.fetch_add(1);
  g_call_entered.store(true);
  while (!g_call_release.load()) std::this_thread::sleep_for(1ms);
  return count;
}

TEST_F(LibraryBindingTest, UnbindWaitsForTheCallUnderWay) {
  bind_library_for_testing(nullptr, nullptr, nullptr, slow_post_multi);
  std::thread caller([] {
    BindingCall call;
    if (auto post = call.post_multi()) post(nullptr, 0);
  });
  ASSERT_TRUE(wait_until([] { return g_call_entered.load(); }));

  std::atomic<bool> unbound{false};
  std::thread unbinder([&unbound] {
    unbind_library();
    unbound.store(true);
  });
  // Once the unbind has begun, new calls find nothing to call...
  EXPECT_TRUE(wait_until([] {
    BindingCall call;
    return call.post_multi() == nullptr;
  }));
  // ...and the unbind itself waits for the call under way.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(unbound.load());
  EXPECT_NE(library_binding_snapshot().post_multi, nullptr);

  g_call_release.store(true);
  caller.join();
  EXPECT_TRUE(wait_until([&unbound] { return unbound.load(); }));
  unbinder.join();
  expect_all_empty();
  EXPECT_EQ(g_slow_calls.load(), 1);
}

}  // namespace
