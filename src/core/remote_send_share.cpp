#include "core/remote_send_share.h"

namespace norva {

thread_local TRemoteRequest* TRemoteRequest::current_ = nullptr;

}  // namespace norva
