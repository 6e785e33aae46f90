// What the settings dialogs do, without Qt: each dialog's fields, filled from the INI file with
// the dialog defaults and written back on "Go" / "OK" exactly as designed. The Qt widgets only
// show and collect these fields.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace trawlex::ui {

// A number field as the dialogs read it: its digits (blanks around allowed) as an unsigned
// number; any other text gives 0.
unsigned ReadNumberField(const std::string& text);

// The main dialog.
struct MainFields {
  std::string last, include, exclude, accept_ext, out_dir;
  bool browsable_copy = false;
  std::string depth;         // the text of the depth field
  std::string stored_depth;  // RecursionDepth as the INI holds it, written back while unchanged
};

MainFields LoadMainFields(const std::string& ini);
// Writes the fields in the designed order. Returns the warnings to show, in order (one per
// include mask that does not end in '*'). A depth the user left alone is written back as it was
// stored (25, -1, ...); a changed one as its whole signed number, or as the designed number field
// otherwise. The first write that fails ends the saving: `*failure` then names the file and the
// reason.
std::vector<std::string> SaveMainFields(const MainFields& f, const std::string& ini,
                                        std::string* failure = nullptr);

// The options dialog: its four designed pages, and the fifth, "Advanced", for the settings added
// since.
struct OptionsFields {
  // Main
  int cgi_position = 1;  // CgiIdentificationType - 1
  bool extra_scan = false, split_url_list = false;
  int download_position = 0;  // DownloadType
  std::string threads = "1";
  bool follow_ftp = false, follow_https = true, random_wait = false;
  std::string min_wait = "1000", max_wait = "2000";
  bool debug_log = false, accurate_log = false;
  // Headers
  std::array<std::string, 5> headers;
  // Proxy
  bool enable_proxy = false;
  std::string proxy;
  // Other
  std::string user_agent, ext_downloader;
  bool remote_control = false;
  std::string bind_ip = "0.0.0.0", bind_port = "80", login, password;
  // Advanced
  std::string page_pause = "100";
  bool page_check = true, revisit_pages = true, refresh = false;
  std::string page_threads = "1", max_page_size = "67108864";
  std::string max_file_size = "0", min_free_space = "1024";
  std::string job_queue, instance_name;
};

OptionsFields LoadOptionsFields(const std::string& ini);
// Saves the pages in the order Main, Headers, Proxy, Other, Advanced. Returns the error boxes to
// show, in order. A write that fails ends the saving, as for SaveMainFields.
std::vector<std::string> SaveOptionsFields(const OptionsFields& f, const std::string& ini,
                                           std::string* failure = nullptr);

// The message for settings that could not be saved.
std::string SaveFailureText(const std::string& ini, const std::string& reason);

// The extension picker: four rows of a check box and a text.
struct PickerRow {
  const char* name;
  bool checked;
  std::string text;
};
std::array<PickerRow, 4> PickerRows();
// The rows taken, in order, joined by ", " (a taken empty row still counts).
std::string ComposeExtensions(const std::array<PickerRow, 4>& rows);

// The two preset user agents of the options dialog.
extern const char* const kUserAgentPresets[2];

}  // namespace trawlex::ui
