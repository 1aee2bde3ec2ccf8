// The seat's clipboard through the data-control protocol: what it holds is read in every type
// offered, a text is offered in the usual text types, and what was read is put back.
//
// Threads: the object lives on a KwinConnection and is used with its lock held; its listeners
// run on the connection's event thread. Data is handed to readers by short-lived writer threads
// of their own, so that a reader that is slow or never reads holds up neither thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace zt::platform::wayland {

class KwinConnection;

// What a clipboard held: each type with its bytes, in the order they were offered. No items:
// the clipboard was empty.
struct ClipboardContent {
  std::vector<std::pair<std::string, std::string>> items;
};

class DataControlClipboard {
 public:
  // A type larger than this is not kept, nor are types beyond the total.
  static constexpr size_t kMaxTypeBytes = 16u << 20;
  static constexpr size_t kMaxTotalBytes = 64u << 20;

  // Requires conn's lock held and conn.dataControl() non-null.
  explicit DataControlClipboard(KwinConnection& conn);
  // Requires conn's lock held. What it offers stays offered until replaced.
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // Every type of what the clipboard holds now (`held`, the connection's lock, is released
  // while the owner writes). A type its owner does not deliver in time (a couple of seconds for
  // all types together) or that is larger than the bounds is left out.
  ClipboardContent Read(std::unique_lock<std::mutex>& held);
  // Makes `content` the clipboard's (an empty one clears it). The returned token counts how
  // often a reader has taken the content in full.
  struct Served;
  std::shared_ptr<Served> Offer(const ClipboardContent& content);
  // Waits (releasing `held`) until `served` was taken once or `timeout` passed.
  bool WaitServed(std::unique_lock<std::mutex>& held, const std::shared_ptr<Served>& served,
                  std::chrono::milliseconds timeout);

  // The text types an application asks for when it pastes text.
  static ClipboardContent TextContent(const std::string& utf8);

  // Listener bodies (connection's lock held).
  void OnDataOffer(zwlr_data_control_offer_v1* offer);
  void OnOfferType(zwlr_data_control_offer_v1* offer, const char* type);
  void OnSelection(zwlr_data_control_offer_v1* offer);
  void OnSend(zwlr_data_control_source_v1* source, const char* type, int fd);
  void OnCancelled(zwlr_data_control_source_v1* source);

 private:
  struct Source;
  KwinConnection& conn_;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  std::vector<std::unique_ptr<Source>> sources_;
};

}  // namespace zt::platform::wayland
