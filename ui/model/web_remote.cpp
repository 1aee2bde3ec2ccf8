/*
 * Turns the browser remote's state into the dialog's texts, switches it only when the wanted state
 * differs, and encodes a link as a QR module grid for the views to draw. A nonzero port is what
 * counts as on.
 */
#include "ui/model/web_remote.h"

#if ZT_HAVE_QRENCODE
#include <qrencode.h>
#endif

namespace zt::ui {

WebRemoteView DescribeWebRemote(const web::WebRemote& remote) {
  WebRemoteView v;
  v.on = remote.port() != 0;
  if (v.on) v.link = remote.Link();
  v.address = v.on ? "地址：" + v.link : "网页遥控已关闭。";
  if (!remote.error().empty()) v.error = "无法开启：" + remote.error();
  return v;
}

void SwitchWebRemote(web::WebRemote& remote, bool on) {
  if (on != (remote.port() != 0)) remote.SetEnabled(on);
}

QrMatrix EncodeQr(const std::string& text) {
  QrMatrix m;
#if ZT_HAVE_QRENCODE
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return m;
  m.size = code->width;
  m.dark.resize(static_cast<size_t>(m.size) * m.size);
  // Only the low bit of each libqrencode byte marks a dark module; the other bits carry the
  // encoder's own flags.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
#else
  (void)text;
#endif
  return m;
}

}  // namespace zt::ui
