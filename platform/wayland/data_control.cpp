#include "platform/wayland/data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <thread>

#include "platform/wayland/kwin_connection.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace zt::platform::wayland {

// Taken in full by a reader: counted for whoever waits on it.
struct DataControlClipboard::Served {
  std::mutex lock;
  std::condition_variable cond;
  int count = 0;
};

struct DataControlClipboard::Source {
  zwlr_data_control_source_v1* handle = nullptr;
  std::shared_ptr<const ClipboardContent> content;
  std::shared_ptr<Served> served;
};

namespace {

// A reader that does not read for this long is given up on.
constexpr int kStallMs = 2000;
// The most that reading every type of the clipboard may take: an owner that is slow or hung
// must not hold up the text for long.
constexpr auto kReadTime = std::chrono::seconds(2);

DataControlClipboard* Clip(void* data) {
  return static_cast<DataControlClipboard*>(data);
}

const zwlr_data_control_offer_v1_listener kOfferListener = {
    [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
      Clip(data)->OnOfferType(offer, type);
    },
};

const zwlr_data_control_device_v1_listener kDeviceListener = {
    // data_offer
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      Clip(data)->OnDataOffer(offer);
    },
    // selection
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      Clip(data)->OnSelection(offer);
    },
    [](void*, zwlr_data_control_device_v1*) {},                               // finished
    [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},  // primary_selection
};

const zwlr_data_control_source_v1_listener kSourceListener = {
    [](void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
      Clip(data)->OnSend(source, type, fd);
    },
    [](void* data, zwlr_data_control_source_v1* source) { Clip(data)->OnCancelled(source); },
};

// Reads all of fd, at most `limit` bytes; nullopt when the writer has not finished by `deadline`
// or writes more.
std::optional<std::string> ReadAll(int fd, size_t limit,
                                   std::chrono::steady_clock::time_point deadline) {
  std::string data;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    if (data.size() + static_cast<size_t>(got) > limit) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }
}

// Writes all of `bytes` to fd and closes it; whether the reader took everything.
bool WriteAll(int fd, const std::string& bytes) {
  // A reader that closes early makes the write fail with EPIPE rather than end the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    pollfd p = {fd, POLLOUT, 0};
    int n = poll(&p, 1, kStallMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(put);
  }
  close(fd);
  return ok;
}

}  // namespace

DataControlClipboard::DataControlClipboard(KwinConnection& conn) : conn_(conn) {
  device_ = zwlr_data_control_manager_v1_get_data_device(conn.dataControl(), conn.seat());
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
}

DataControlClipboard::~DataControlClipboard() {
  for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
  // Destroying a source that holds the clipboard would empty it: what the user has on it
  // stays as long as the connection does.
  for (auto& source : sources_) zwlr_data_control_source_v1_destroy(source->handle);
  zwlr_data_control_device_v1_destroy(device_);
}

ClipboardContent DataControlClipboard::TextContent(const std::string& utf8) {
  ClipboardContent content;
  for (const char* type :
       {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING", "text/plain"}) {
    content.items.emplace_back(type, utf8);
  }
  return content;
}

void DataControlClipboard::OnDataOffer(zwlr_data_control_offer_v1* offer) {
  offers_[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
}

void DataControlClipboard::OnOfferType(zwlr_data_control_offer_v1* offer, const char* type) {
  auto it = offers_.find(offer);
  if (it != offers_.end() && type) it->second.emplace_back(type);
}

void DataControlClipboard::OnSelection(zwlr_data_control_offer_v1* offer) {
  // Every offer but the new selection is done with (this device asks for no primary selection).
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->first != offer) {
      zwlr_data_control_offer_v1_destroy(it->first);
      it = offers_.erase(it);
    } else {
      ++it;
    }
  }
  selection_ = offer;
}

void DataControlClipboard::OnSend(zwlr_data_control_source_v1* source, const char* type, int fd) {
  auto it = std::find_if(sources_.begin(), sources_.end(),
                         [source](const auto& s) { return s->handle == source; });
  if (it == sources_.end() || !type) {
    close(fd);
    return;
  }
  const std::string wanted = type;
  std::shared_ptr<const ClipboardContent> content = (*it)->content;
  std::shared_ptr<Served> served = (*it)->served;
  std::thread([fd, wanted, content, served] {
    std::string bytes;
    for (const auto& [t, b] : content->items) {
      if (t == wanted) {
        bytes = b;
        break;
      }
    }
    if (!WriteAll(fd, bytes)) return;
    {
      std::lock_guard<std::mutex> guard(served->lock);
      ++served->count;
    }
    served->cond.notify_all();
  }).detach();
}

void DataControlClipboard::OnCancelled(zwlr_data_control_source_v1* source) {
  zwlr_data_control_source_v1_destroy(source);
  sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                [source](const auto& s) { return s->handle == source; }),
                 sources_.end());
}

ClipboardContent DataControlClipboard::Read(std::unique_lock<std::mutex>& held) {
  ClipboardContent content;
  if (!selection_) return content;
  std::vector<std::string> types = offers_[selection_];
  zwlr_data_control_offer_v1* offer = selection_;
  size_t total = 0;
  auto deadline = std::chrono::steady_clock::now() + kReadTime;
  for (const std::string& type : types) {
    if (selection_ != offer || !conn_.alive()) break;  // replaced while a type was read
    if (std::chrono::steady_clock::now() >= deadline) break;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    zwlr_data_control_offer_v1_receive(offer, type.c_str(), fds[1]);
    close(fds[1]);
    conn_.Flush();
    held.unlock();
    auto bytes = ReadAll(fds[0], std::min(kMaxTypeBytes, kMaxTotalBytes - total), deadline);
    close(fds[0]);
    held.lock();
    if (!bytes) continue;
    total += bytes->size();
    content.items.emplace_back(type, std::move(*bytes));
  }
  return content;
}

std::shared_ptr<DataControlClipboard::Served> DataControlClipboard::Offer(
    const ClipboardContent& content) {
  auto served = std::make_shared<Served>();
  if (content.items.empty()) {
    zwlr_data_control_device_v1_set_selection(device_, nullptr);
    conn_.Flush();
    return served;
  }
  auto source = std::make_unique<Source>();
  source->handle = zwlr_data_control_manager_v1_create_data_source(conn_.dataControl());
  source->content = std::make_shared<const ClipboardContent>(content);
  source->served = served;
  zwlr_data_control_source_v1_add_listener(source->handle, &kSourceListener, this);
  for (const auto& item : content.items) {
    zwlr_data_control_source_v1_offer(source->handle, item.first.c_str());
  }
  zwlr_data_control_device_v1_set_selection(device_, source->handle);
  sources_.push_back(std::move(source));
  conn_.Flush();
  return served;
}

bool DataControlClipboard::WaitServed(std::unique_lock<std::mutex>& held,
                                      const std::shared_ptr<Served>& served,
                                      std::chrono::milliseconds timeout) {
  held.unlock();
  bool done;
  {
    std::unique_lock<std::mutex> wait(served->lock);
    done = served->cond.wait_for(wait, timeout, [&] { return served->count > 0; });
  }
  held.lock();
  return done;
}

}  // namespace zt::platform::wayland
