// Browsing a phone's files: ask the phone for its FTP service and open the address it gives in
// the file browser.
#pragma once

#include <string>

#include "core/core.h"
#include "transfer/phone_link.h"

namespace zt::transfer {

enum class FtpOutcome {
  kNoPhone,         // no logged-in phone with that code: nothing shown
  kSocketFailed,    // service status code -2
  kConnectFailed,   // balloon shown
  kNoAnswer,        // no reply, a malformed one, or a success without an FtpBody: nothing shown
  kRefused,         // a retcode other than 0 and 109: nothing shown
  kServiceStopped,  // retcode 109: message shown
  kLaunched,        // the file browser was asked to open *address
};

// UI thread (the devices page's "打开手机" and the console's open-phone). Blocks for at most
// timeouts.connectMs + timeouts.replyMs. The connection is closed before returning; it is not
// entered in the channel table. `address` receives the opened address when launched.
FtpOutcome OpenPhoneFtp(core::Core& core, const std::string& code,
                        const PhoneTimeouts& timeouts = {}, std::string* address = nullptr);

}  // namespace zt::transfer
