/*
 * Finds the desktop entry for an application id a compositor reports, and turns it into a program
 * path and an icon. EntryForAppId tries <id>.desktop and its lower-case form, then scans all
 * installed entries for a matching StartupWMClass; ProgramForAppId and IconNameForAppId both start
 * from it. IconForName gathers candidate PNG paths over icon folders, themes and two directory
 * levels below each theme. It reads only each file's header to score it and fully decodes a file
 * only when it beats the current best. AppIdsOfPrograms maps program paths to their last app id
 * under a mutex, so the slow icon lookup runs unlocked.
 */
#include "platform/linux/app_entries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <limits.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/icon_image.h"

namespace zt::platform::linux_desktop {
namespace {

// Deleter that lets unique_ptr drop one GObject reference; entries made by g_desktop_app_info_new
// are owned this way.
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, GUnref>;

// Empty when the name is not found; the GLib string is copied and then freed.
std::string ProgramOnPath(const char* name) {
  gchar* path = g_find_program_in_path(name);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

// The desktop entry of an application id: <id>.desktop (also in lower case), else the entry
// whose StartupWMClass is the id (X11 programs and some toolkits report that instead).
AppInfo EntryForAppId(const std::string& appId) {
  if (appId.empty()) return nullptr;
  std::string lower = appId;
  for (char& c : lower) c = g_ascii_tolower(c);
  // The exact id comes first, so a mixed-case file name wins over its lower-case form; an id
  // already in lower case is simply tried twice.
  for (const std::string& id : {appId, lower}) {
    AppInfo entry(g_desktop_app_info_new((id + ".desktop").c_str()));
    if (entry) return entry;
  }
  AppInfo found;
  GList* all = g_app_info_get_all();
  // Stops at the first match, so the list order decides between entries sharing a StartupWMClass;
  // the comparison ignores ASCII case.
  for (GList* item = all; item && !found; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(item->data);
    const char* wmClass = g_desktop_app_info_get_startup_wm_class(info);
    if (wmClass && g_ascii_strcasecmp(wmClass, appId.c_str()) == 0) {
      // Takes its own reference, because g_list_free_full below drops the list's references.
      found.reset(G_DESKTOP_APP_INFO(g_object_ref(info)));
    }
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

// Icon theme folders: $XDG_DATA_HOME/icons, ~/.icons, then <dir>/icons of $XDG_DATA_DIRS.
std::vector<std::string> IconFolders() {
  std::vector<std::string> folders;
  folders.push_back(std::string(g_get_user_data_dir()) + "/icons");
  folders.push_back(std::string(g_get_home_dir()) + "/.icons");
  for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) {
    folders.push_back(std::string(*dir) + "/icons");
  }
  return folders;
}

// The icon theme the user chose for GTK programs (the setting wlroots desktops follow), then
// the fallback theme every icon theme inherits from.
std::vector<std::string> IconThemes() {
  std::vector<std::string> themes;
  // The GTK 4 setting is read before the GTK 3 one; a duplicate theme or one named hicolor is
  // skipped, since hicolor is appended exactly once at the end.
  for (const char* file : {"gtk-4.0/settings.ini", "gtk-3.0/settings.ini"}) {
    std::string path = std::string(g_get_user_config_dir()) + "/" + file;
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar* theme = g_key_file_get_string(keys, "Settings", "gtk-icon-theme-name", nullptr);
      if (theme && *theme && std::strcmp(theme, "hicolor") != 0 &&
          std::find(themes.begin(), themes.end(), theme) == themes.end()) {
        themes.push_back(theme);
      }
      g_free(theme);
    }
    g_key_file_free(keys);
  }
  themes.push_back("hicolor");
  return themes;
}

std::vector<std::string> Subfolders(const std::string& folder) {
  std::vector<std::string> result;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return result;
  while (const gchar* name = g_dir_read_name(dir)) {
    std::string path = folder + "/" + name;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) result.push_back(path);
  }
  g_dir_close(dir);
  // Sorted so that the candidate order, and with it which of equally good icons wins, does not
  // depend on the directory read order.
  std::sort(result.begin(), result.end());
  return result;
}

struct Png {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// Reads only the header, so sizes can be compared without decoding any pixels.
std::optional<std::pair<long, long>> PngSize(const std::string& file) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  std::pair<long, long> size{image.width, image.height};
  png_image_free(&image);
  return size;
}

std::optional<Png> ReadPng(const std::string& file) {
  // Pictures this large are not icons; reading them would only cost memory.
  constexpr png_uint_32 kMaxSide = 1024;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  // Rejects empty images and images over 1024 on a side before width*height words are allocated.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // B,G,R,A bytes: 0xAARRGGBB words on this little-endian machine's terms, as the icon code wants.
  image.format = PNG_FORMAT_BGRA;
  Png png;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  png.argb.resize(static_cast<size_t>(image.width) * image.height);
  // A row stride of 0 means rows packed at width pixels, matching the buffer sized above.
  bool ok = png_image_finish_read(&image, nullptr, png.argb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return std::nullopt;
  // On a big-endian host the B,G,R,A bytes read as 0xBBGGRRAA, so each word is swapped into
  // 0xAARRGGBB.
  if constexpr (std::endian::native == std::endian::big) {
    for (uint32_t& p : png.argb) p = __builtin_bswap32(p);
  }
  return png;
}

}  // namespace

std::string ProgramForAppId(const std::string& appId) {
  if (appId.empty()) return {};
  if (AppInfo entry = EntryForAppId(appId)) {
    const char* executable = g_app_info_get_executable(G_APP_INFO(entry.get()));
    if (executable) {
      std::string path = ProgramOnPath(executable);
      if (!path.empty()) return path;
    }
  }
  // An id containing '/' is not looked up on PATH.
  if (appId.find('/') == std::string::npos) {
    std::string path = ProgramOnPath(appId.c_str());
    if (!path.empty()) return path;
  }
  // Example: "org.gnome.Calculator" gives "/Calculator"; "foo." ends in a dot and keeps the whole
  // id; any '/' becomes '_' so the name stays one path component.
  size_t dot = appId.find_last_of('.');
  std::string name =
      dot == std::string::npos || dot + 1 == appId.size() ? appId : appId.substr(dot + 1);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "/" + name;
}

std::string IconNameForAppId(const std::string& appId) {
  AppInfo entry = EntryForAppId(appId);
  if (!entry) return {};
  gchar* icon = g_desktop_app_info_get_string(entry.get(), "Icon");
  std::string result = icon ? icon : "";
  g_free(icon);
  return result;
}

std::optional<IconImage> IconForName(const std::string& iconName) {
  if (iconName.empty()) return std::nullopt;
  std::vector<std::string> files;
  // An absolute name is the only candidate; a relative name containing '/' yields no candidates
  // and therefore nullopt.
  if (iconName[0] == '/') {
    files.push_back(iconName);
  } else if (iconName.find('/') == std::string::npos) {
    // Only PNG files are considered; every icon folder is paired with every theme.
    std::string file = iconName + ".png";
    for (const std::string& base : IconFolders()) {
      for (const std::string& theme : IconThemes()) {
        // <theme>/<size>/<context>/ and <theme>/<context>/<size>/: two levels below the theme.
        for (const std::string& first : Subfolders(base + "/" + theme)) {
          for (const std::string& second : Subfolders(first)) files.push_back(second + "/" + file);
        }
      }
    }
    // The pixmaps folder sits beside each icons folder; these candidates come after all theme
    // files.
    for (const std::string& base : IconFolders()) files.push_back(base + "/../pixmaps/" + file);
  }
  std::optional<Png> best;
  for (const std::string& file : files) {
    auto size = PngSize(file);
    if (!size) continue;
    // The score is the summed distance of width and height from kIconSize. A file is decoded only
    // when it scores lower than the best, or ties it with more pixels, so a tie goes to the larger
    // image.
    long score = std::labs(size->first - kIconSize) + std::labs(size->second - kIconSize);
    long bestScore =
        best ? std::labs(best->width - kIconSize) + std::labs(best->height - kIconSize) : -1;
    if (best && (score > bestScore || (score == bestScore &&
                                       size->first * size->second <= best->width * best->height))) {
      continue;
    }
    // A file that fails to decode leaves the previous best in place.
    if (auto png = ReadPng(file)) best = std::move(png);
  }
  if (!best) return std::nullopt;
  return IconFromArgb(best->width, best->height, best->argb);
}

void AppIdsOfPrograms::Remember(const std::string& program, const std::string& appId) {
  if (program.empty() || appId.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  // A later window of the same program overwrites its id.
  appIds_[program] = appId;
}

std::optional<IconImage> AppIdsOfPrograms::IconOf(const std::string& program) const {
  std::string appId;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = appIds_.find(program);
    if (it == appIds_.end()) return std::nullopt;
    // Copied out so that the lock is released before the desktop entries are read.
    appId = it->second;
  }
  // The desktop entries and icon files are read without the lock held.
  std::string icon = IconNameForAppId(appId);
  if (icon.empty()) return std::nullopt;
  return IconForName(icon);
}

std::string ProgramOfProcess(uint32_t processId) {
  if (processId == 0) return {};
  char buffer[PATH_MAX];
  std::string link = "/proc/" + std::to_string(processId) + "/exe";
  // readlink writes no terminator, so the returned length bounds the string.
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace zt::platform::linux_desktop
