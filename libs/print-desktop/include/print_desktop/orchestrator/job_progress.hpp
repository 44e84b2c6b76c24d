// The one way a job reports its progress: after every change of an attempt the job hands the
// complete attempt list to a sink. The application sends it on as the "job:progress" event
// (sanitising the attempts on the way); tests record it.
#pragma once

#include <string>
#include <vector>

#include "print_core/model/enums.hpp"
#include "print_core/model/job_receipt.hpp"

namespace tolv {

class JobProgressSink {
 public:
  virtual ~JobProgressSink() = default;
  // `kind` is printer for print jobs and scanner for scan jobs. Called from the job's task,
  // in the order of the changes; it must not throw, and a failed send is the sink's to ignore.
  virtual void job_progress(DeviceKind kind, const std::string& device_id,
                            const std::vector<AttemptRecord>& attempts) = 0;
};

}  // namespace tolv
