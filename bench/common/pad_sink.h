// The library's fake HID device as a Sink: a report written is a frame
// finished, stamped when the device took it. For the benchmarks that bind the
// real library core with the fake device (they link vexlo_fake).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "fake_hid_backend.h"

namespace bench {

class PadSink : public Sink {
 public:
  explicit PadSink(std::shared_ptr<vexlo::FakeHidBackend> hid) : hid_(std::move(hid)) {}
  size_t finished() override { return hid_->ReportCount(); }
  std::vector<Clock::time_point> stamps(size_t first, size_t n) override {
    std::vector<vexlo::RecordedReport> reports = hid_->Reports();
    std::vector<Clock::time_point> v(n);
    for (size_t i = 0; i < n && first + i < reports.size(); ++i) v[i] = reports[first + i].at;
    return v;
  }
  void clear() { hid_->ClearReports(); }

 private:
  std::shared_ptr<vexlo::FakeHidBackend> hid_;
};

}  // namespace bench
