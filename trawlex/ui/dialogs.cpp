/*
 * Builds the Qt dialogs over the field records of dialog_models: each dialog loads its record from
 * the INI path it was given and shows it in widgets named by string ids. On OK or Go it collects
 * the widgets back into the record and passes that to the matching Save function. A failed write
 * keeps the dialog open through ToldNotSaved; otherwise the returned warnings or errors are shown
 * one after another through g_notify and the dialog closes. Every message box goes through
 * g_notify, which SetDialogNotify can replace. MainDialog opens OptionsDialog and ExtensionPicker
 * from its buttons, and DepthBox steps a depth kept as the text of its line edit.
 */
#include "trawlex/ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "common/qt/tooltip.h"
#include "platform/ini.h"

namespace trawlex::ui {
namespace {

// The default shows a modal box on owner: critical when error is set, information otherwise.
Notify g_notify = [](QWidget* owner, const QString& text, const QString& caption, bool error) {
  if (error)
    QMessageBox::critical(owner, caption, text);
  else
    QMessageBox::information(owner, caption, text);
};

// Settings that were not saved keep their dialog open and start nothing: closing would lose them
// silently, and a run would use the old ones. True when there was such a failure to tell.
bool ToldNotSaved(QWidget* owner, const std::string& failure) {
  // failure stays empty unless a write failed, so empty means there is nothing to tell and the
  // caller may close.
  if (failure.empty()) return false;
  g_notify(owner, QString::fromStdString(failure), "Settings not saved", true);
  return true;
}

template <typename T>
T* Named(T* widget, const char* id) {
  // Object names are the string ids given below. The same id recurs across pages ("1001" is the
  // thread count, the first header and the proxy field), so a name alone does not single out a
  // widget in the options dialog.
  widget->setObjectName(id);
  return widget;
}

QLineEdit* Field(const char* id, const std::string& text) {
  return Named(new QLineEdit(QString::fromStdString(text)), id);
}

QLineEdit* NumberField(const char* id, const std::string& text) {
  QLineEdit* field = Field(id, text);
  // The validator admits only 0 to 2147483647, but the field can still be left empty, which
  // ReadNumberField saves as 0.
  field->setValidator(new QIntValidator(0, 2147483647, field));
  return field;
}

QCheckBox* Box(const char* id, const QString& text, bool checked) {
  QCheckBox* box = Named(new QCheckBox(text), id);
  box->setChecked(checked);
  return box;
}

std::string Str(const QLineEdit* field) { return field->text().toStdString(); }

// A group box holding the widgets in a form of label/field rows (an empty label: the widget alone).
QGroupBox* Group(const QString& title, std::initializer_list<std::pair<QString, QWidget*>> rows) {
  auto* group = new QGroupBox(title);
  auto* form = new QFormLayout(group);
  // An empty label adds the widget as a whole row, with no label column.
  for (const auto& [label, widget] : rows) {
    if (label.isEmpty())
      form->addRow(widget);
    else
      form->addRow(label, widget);
  }
  return group;
}

// "OK" (id 1) and "Cancel" (id 2), wired to the dialog's accept and reject.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // These ids are the same "1" and "2" the main dialog gives its Go and X buttons.
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// The dialogs read g_notify only when they report, so the new function also serves dialogs that
// are already open.
void SetDialogNotify(Notify notify) { g_notify = std::move(notify); }

ExtensionPicker::ExtensionPicker(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select File Extensions");
  static const char* const kBoxIds[4] = {"1009", "1013", "1014", "1015"};
  static const char* const kTextIds[4] = {"1001", "1002", "1003", "1004"};
  auto rows = PickerRows();
  auto* grid = new QGridLayout;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Row i becomes grid row i, with its check box in column 0 and its editable text in column 1.
    // Only column 1 stretches, because of setColumnStretch below.
    boxes_[i] = Box(kBoxIds[i], rows[i].name, false);
    texts_[i] = Field(kTextIds[i], rows[i].text);
    grid->addWidget(boxes_[i], static_cast<int>(i), 0);
    grid->addWidget(texts_[i], static_cast<int>(i), 1);
  }
  grid->setColumnStretch(1, 1);
  QDialogButtonBox* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  setMinimumWidth(420);
}

std::string ExtensionPicker::Composed() const {
  // Fresh designed rows supply only the names; checked and text come from the widgets, so edited
  // texts count and unchecked rows are left out.
  auto rows = PickerRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].checked = boxes_[i]->isChecked();
    rows[i].text = Str(texts_[i]);
  }
  return ComposeExtensions(rows);
}

OptionsDialog::OptionsDialog(const std::string& ini, QWidget* parent)
    : QDialog(parent), ini_(ini), fields_(LoadOptionsFields(ini)) {
  setWindowTitle("Options");
  // Every widget starts from fields_, loaded once from the INI in the initializer list; collect_
  // is the only place the widgets are read back.
  const OptionsFields& f = fields_;
  auto* tabs = Named(new QTabWidget, "1016");

  // Main
  auto* cgi = Named(new QComboBox, "1023");
  cgi->addItems({"Query MIME", "Force as HTML", "Force as Resource"});
  // The three items are positions 0 to 2 in list order; cgi_position is the stored type minus 1.
  cgi->setCurrentIndex(f.cgi_position);
  common::AddTooltip(cgi, "Threat CGI URLs as:");
  auto* extra = Box("1009", "Extra scan", f.extra_scan);
  common::AddTooltip(extra, "Enable not HTML scanner for urls. Use if normal scan not found ref");
  auto* split = Box("1028", "Split URL List To Folders", f.split_url_list);
  auto* download = Named(new QComboBox, "1021");
  download->addItems({"Direct Download", "Create Files List", "External Downloader"});
  download->setCurrentIndex(f.download_position);
  common::AddTooltip(download, "How to download files");
  auto* threads = Named(new QSpinBox, "1001");
  // setValue clamps into 1 to 64, so a stored 0 (or text ReadNumberField turns into 0) shows as 1,
  // and the value collected back always lies in that range.
  threads->setRange(1, 64);
  threads->setValue(static_cast<int>(ReadNumberField(f.threads)));
  auto* ftp = Box("1014", "Follow FTP", f.follow_ftp);
  auto* https = Box("1030", "Follow HTTPS", f.follow_https);
  common::AddTooltip(https, "Download and save https:// links like http:// ones");
  auto* wait = Box("1015", "Enable", f.random_wait);
  common::AddTooltip(wait, "Wait before download (Human simulation)");
  auto* min = NumberField("1003", f.min_wait);
  auto* max = NumberField("1005", f.max_wait);
  auto* log1 = Box("1013", "Log Level 1", f.debug_log);
  common::AddTooltip(log1, "Dump target html and resource URLs");
  auto* log2 = Box("1024", "Log Level 2", f.accurate_log);
  common::AddTooltip(log2, "Dump all finded html and resource URLs");
  auto* main_page = new QWidget;
  auto* main_grid = new QGridLayout(main_page);
  main_grid->addWidget(Group("Scanner Rules", {{"", cgi}, {"", extra}, {"", split}}), 0, 0);
  main_grid->addWidget(
      Group("Downloader",
            {{"", download}, {"Downloader Threads", threads}, {"", ftp}, {"", https}}),
      0, 1);
  main_grid->addWidget(Group("Random Wait (Millisec)", {{"", wait}, {"Min", min}, {"Max", max}}), 1,
                       0);
  main_grid->addWidget(Group("Helper Logs", {{"", log1}, {"", log2}}), 1, 1);
  tabs->addTab(main_page, "Main");

  // Headers
  static const char* const kHeaderIds[5] = {"1001", "1003", "1002", "1004", "1005"};
  // A plain local array; collect_ captures it by value, so the pointers it holds stay usable after
  // the constructor returns.
  QLineEdit* headers[5];
  auto* headers_page = new QWidget;
  auto* headers_box = new QGroupBox("Additional Headers To Send / SESSIONID  (Advanced Users)");
  auto* headers_layout = new QVBoxLayout(headers_box);
  for (size_t i = 0; i < 5; ++i) {
    headers[i] = Field(kHeaderIds[i], f.headers[i]);
    headers_layout->addWidget(headers[i]);
  }
  (new QVBoxLayout(headers_page))->addWidget(headers_box);
  tabs->addTab(headers_page, "Headers");

  // Proxy
  auto* proxy_on = Box("1009", "Enable", f.enable_proxy);
  auto* proxy = Field("1001", f.proxy);
  auto* proxy_page = new QWidget;
  auto* proxy_form = new QFormLayout(proxy_page);
  proxy_form->addRow(proxy_on);
  proxy_form->addRow("IP:Port", proxy);
  tabs->addTab(proxy_page, "Proxy");

  // Other
  auto* agent = Named(new QComboBox, "1021");
  // The combo is editable, so any user agent can be typed. setCurrentText on an editable combo
  // sets the edit text even when it matches neither preset, and an empty stored agent leaves the
  // edit empty, which SaveOptionsFields then skips.
  agent->setEditable(true);
  agent->addItems({kUserAgentPresets[0], kUserAgentPresets[1]});
  agent->setCurrentText(QString::fromStdString(f.user_agent));
  auto* downloader = Field("1003", f.ext_downloader);
  auto* remote = Box("1009", "Enable", f.remote_control);
  auto* ip = Field("1005", f.bind_ip);
  auto* port = NumberField("1006", f.bind_port);
  auto* login = Field("1007", f.login);
  auto* password = Field("1010", f.password);
  password->setEchoMode(QLineEdit::Password);
  auto* other_page = new QWidget;
  auto* other_grid = new QGridLayout(other_page);
  other_grid->addWidget(Group("User Agent", {{"", agent}}), 0, 0, 1, 2);
  other_grid->addWidget(Group("External Downloader Command Line", {{"", downloader}}), 1, 0, 1, 2);
  other_grid->addWidget(Group("Web Interface", {{"", remote}}), 2, 0);
  other_grid->addWidget(Group("Bind Server", {{"IP", ip}, {"Port", port}}), 2, 1);
  other_grid->addWidget(Group("Access", {{"Login", login}, {"Passw", password}}), 3, 0, 1, 2);
  tabs->addTab(other_page, "Other");

  // Advanced: the settings added since the design.
  auto* pause = NumberField("1101", f.page_pause);
  common::AddTooltip(pause, "Pause in ms before the first visit of a page");
  auto* check = Box("1102", "Check each page's media type first", f.page_check);
  common::AddTooltip(check, "Off: no header-only request; the page's download decides");
  auto* revisit = Box("1103", "Scan a page again on every path", f.revisit_pages);
  common::AddTooltip(revisit, "Off: again only when reached at a smaller level (menu-heavy sites)");
  auto* page_threads = Named(new QSpinBox, "1104");
  page_threads->setRange(1, 64);
  // Clamped to 1 to 64 like the downloader threads.
  page_threads->setValue(static_cast<int>(ReadNumberField(f.page_threads)));
  common::AddTooltip(page_threads, "Connections that fetch pages ahead of the crawl");
  auto* max_page = NumberField("1105", f.max_page_size);
  common::AddTooltip(max_page, "Bytes kept of a page; a longer page is cut there");
  auto* max_file = Field("1107", f.max_file_size);  // may pass 2 GiB: up to 18 digits
  // At most 18 digits, the same bound SaveOptionsFields keeps; an empty field is saved as 0.
  max_file->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]{0,18}"), max_file));
  common::AddTooltip(max_file, "Bytes a saved file may have; a larger download fails (0: any)");
  auto* min_free = NumberField("1108", f.min_free_space);
  common::AddTooltip(min_free,
                     "MiB kept free in the output folder; below it no more files are taken");
  auto* job_queue = Field("1109", f.job_queue);
  job_queue->setPlaceholderText("redis://host:6379");
  common::AddTooltip(job_queue, "Share the remote control's jobs with other instances; empty: own");
  auto* instance = Field("1110", f.instance_name);
  common::AddTooltip(instance, "This instance's name in the shared queue; empty: host and port");
  auto* refresh = Box("1106", "Refresh what the output folder has", f.refresh);
  common::AddTooltip(refresh, "Ask again for cached pages and saved files; replace what changed");
  auto* advanced_page = new QWidget;
  (new QVBoxLayout(advanced_page))
      ->addWidget(Group("Speed and refresh", {{"Page pause (ms)", pause},
                                              {"", check},
                                              {"", revisit},
                                              {"Page connections", page_threads},
                                              {"Largest page (bytes)", max_page},
                                              {"Largest file (bytes, 0: any)", max_file},
                                              {"Keep free (MiB)", min_free},
                                              {"", refresh}}));
  // layout() is the vertical layout created just above, so this group sits under the first one.
  advanced_page->layout()->addWidget(
      Group("Many machines", {{"Job queue", job_queue}, {"Instance name", instance}}));
  tabs->addTab(advanced_page, "Advanced");

  QDialogButtonBox* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);

  // Captures the widget pointers by value and this for fields_. The widgets are children of the
  // dialog through its layouts, so they live as long as collect_ can run. It sets every field of
  // fields_ from its widget.
  collect_ = [=, this] {
    OptionsFields& o = fields_;
    o.cgi_position = cgi->currentIndex();
    o.extra_scan = extra->isChecked();
    o.split_url_list = split->isChecked();
    o.download_position = download->currentIndex();
    o.threads = std::to_string(threads->value());
    o.follow_ftp = ftp->isChecked();
    o.follow_https = https->isChecked();
    o.random_wait = wait->isChecked();
    o.min_wait = Str(min);
    o.max_wait = Str(max);
    o.debug_log = log1->isChecked();
    o.accurate_log = log2->isChecked();
    for (size_t i = 0; i < 5; ++i) o.headers[i] = Str(headers[i]);
    o.enable_proxy = proxy_on->isChecked();
    o.proxy = Str(proxy);
    // The current text of an editable combo is whatever is in its edit, typed or picked.
    o.user_agent = agent->currentText().toStdString();
    o.ext_downloader = Str(downloader);
    o.remote_control = remote->isChecked();
    o.bind_ip = Str(ip);
    o.bind_port = Str(port);
    o.login = Str(login);
    o.password = Str(password);
    o.page_pause = Str(pause);
    o.page_check = check->isChecked();
    o.revisit_pages = revisit->isChecked();
    o.page_threads = std::to_string(page_threads->value());
    o.max_page_size = Str(max_page);
    o.max_file_size = Str(max_file);
    o.min_free_space = Str(min_free);
    o.refresh = refresh->isChecked();
    o.job_queue = Str(job_queue);
    o.instance_name = Str(instance);
  };
}

void OptionsDialog::accept() {
  // Widgets are read only here, so Cancel leaves fields_ and the file untouched.
  collect_();
  std::string failure;
  const std::vector<std::string> errors = SaveOptionsFields(fields_, ini_, &failure);
  // A failed write keeps the dialog open with every widget as the user left it; keys after the
  // failed one were not written.
  if (ToldNotSaved(this, failure)) return;
  // Errors are shown as critical boxes with no caption, but the dialog still closes, and the keys
  // that passed stay saved.
  for (const std::string& error : errors)
    g_notify(this, QString::fromStdString(error), QString(), true);
  QDialog::accept();
}

// Writes the line edit directly, so stored text such as -1 appears exactly as it is.
void DepthBox::SetText(const QString& text) { lineEdit()->setText(text); }

void DepthBox::stepBy(int steps) {
  // The text is read by the INI number rules and the sum is taken in 64 bits before clamping to
  // kLowest..kHighest; the result replaces the text. For example, 5 and one step up give 6 unless
  // that passes kHighest.
  const int64_t now = platform::ParseIniInt(text().toStdString());
  const int64_t next = std::clamp<int64_t>(now + steps, kLowest, kHighest);
  lineEdit()->setText(QString::number(next));
}

QAbstractSpinBox::StepEnabled DepthBox::stepEnabled() const {
  // An arrow is offered only while a step could still change the value: up below kHighest, down
  // above kLowest.
  const int32_t now = platform::ParseIniInt(text().toStdString());
  StepEnabled enabled = StepNone;
  if (now < kHighest) enabled |= StepUpEnabled;
  if (now > kLowest) enabled |= StepDownEnabled;
  return enabled;
}

MainDialog::MainDialog(const std::string& ini, QWidget* parent) : QDialog(parent), ini_(ini) {
  setWindowTitle("Trawlex 1.8");
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  setAcceptDrops(true);
  // Fields are loaded once; the stored depth is kept in stored_depth_ so accept can write an
  // untouched depth back verbatim.
  const MainFields f = LoadMainFields(ini);
  last_ = Field("1001", f.last);
  include_ = Field("1005", f.include);
  exclude_ = Field("1006", f.exclude);
  accept_ext_ = Field("1007", f.accept_ext);
  out_dir_ = Field("1003", f.out_dir);
  browsable_ = Box("1009", "Offline Browsing", f.browsable_copy);
  depth_ = Named(new DepthBox, "1010");
  depth_->SetText(QString::fromStdString(f.depth));
  stored_depth_ = f.stored_depth;
  auto* picker = Named(new QPushButton(">"), "1008");
  auto* browse = Named(new QPushButton("..."), "1004");
  for (QPushButton* b : {picker, browse}) b->setFixedWidth(36);
  common::AddTooltip(last_, "Specify URL or Drag'n'drop URL list file or HTML file");
  common::AddTooltip(include_,
                     "Specify a comma-separated list of URLs to be followed. If not defined then "
                     "main host and subdirs follow\nExample: http://www.example.com/* , "
                     "*example.org/*");
  common::AddTooltip(exclude_,
                     "Specify a comma-separated list of URLs that are NOT to be followed\n"
                     "Example: http://www.example.com/private/* , *example.org/ads/*");
  common::AddTooltip(accept_ext_, "Specify a comma-separated list of file extensions to save");
  common::AddTooltip(out_dir_, "Specify a output directory");
  common::AddTooltip(browsable_, "Create a browsable copy of site");

  // row gives the field the spare width beside an optional button; group wraps any layout in a
  // titled box.
  auto row = [](QWidget* field, QWidget* button) {
    auto* h = new QHBoxLayout;
    h->addWidget(field, 1);
    if (button) h->addWidget(button);
    return h;
  };
  auto group = [](const QString& title, QLayout* inner) {
    auto* box = new QGroupBox(title);
    box->setLayout(inner);
    return box;
  };
  auto* scope = new QVBoxLayout;
  scope->addWidget(include_);
  scope->addWidget(exclude_);
  auto* go = Named(new QPushButton("Go"), "1");
  // Go is the default button, so Enter in a field runs accept and saves.
  go->setDefault(true);
  auto* options = Named(new QPushButton("Options"), "1002");
  auto* close = Named(new QPushButton("X"), "2");
  auto* depth_box = new QHBoxLayout;
  depth_box->addWidget(depth_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(browsable_);
  bottom->addWidget(group("Recursion Depth", depth_box));
  bottom->addStretch();
  bottom->addWidget(go);
  bottom->addWidget(options);
  bottom->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      group("URL / URL List File / Html File (Drag'n'Drop file here)", row(last_, nullptr)));
  layout->addWidget(
      group("Include / Exclude URL Mask List (Comma separated. Use * and ? for mask def)", scope));
  layout->addWidget(group("Accepted File Extensions List For Download (Comma separated)",
                          row(accept_ext_, picker)));
  layout->addWidget(group("Output Folder", row(out_dir_, browse)));
  layout->addLayout(bottom);
  setMinimumWidth(560);

  connect(go, &QPushButton::clicked, this, &QDialog::accept);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // The options dialog runs modally on the same INI path and saves itself on OK; its outcome does
  // not change the main fields.
  connect(options, &QPushButton::clicked, this, [this] {
    OptionsDialog dialog(ini_, this);
    dialog.exec();
  });
  connect(picker, &QPushButton::clicked, this, [this] {
    ExtensionPicker dialog(this);
    // Only OK changes the field, replacing its whole text with the composed list, which is empty
    // when no row is checked.
    if (dialog.exec() == QDialog::Accepted)
      accept_ext_->setText(QString::fromStdString(dialog.Composed()));
  });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this);
    // A cancelled folder chooser returns an empty string and leaves the field as it was.
    if (!folder.isEmpty()) out_dir_->setText(folder);
  });
}

void MainDialog::accept() {
  // Aggregate order must follow MainFields: five texts, the offline box, the depth text, then the
  // stored depth that lets SaveMainFields spot an untouched depth.
  MainFields f{Str(last_),
               Str(include_),
               Str(exclude_),
               Str(accept_ext_),
               Str(out_dir_),
               browsable_->isChecked(),
               depth_->text().toStdString(),
               stored_depth_};
  std::string failure;
  const std::vector<std::string> warnings = SaveMainFields(f, ini_, &failure);
  // As in the options dialog, a failed write keeps this dialog open; mask warnings are information
  // boxes that do not stop it from closing.
  if (ToldNotSaved(this, failure)) return;
  for (const std::string& warning : warnings)
    g_notify(this, QString::fromStdString(warning), "Warning", false);
  QDialog::accept();
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is offered a drop, local files or not; dropEvent picks among them.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainDialog::dropEvent(QDropEvent* event) {
  // The first dropped file names the start: a URL list or a saved page.
  for (const QUrl& url : event->mimeData()->urls()) {
    // Remote URLs are skipped. When no dropped URL is a local file, the event is left unaccepted
    // and the field unchanged.
    if (!url.isLocalFile()) continue;
    // Only the first local file counts, and its path is kept to its first 259 characters.
    last_->setText(url.toLocalFile().left(259));
    event->acceptProposedAction();
    return;
  }
}

}  // namespace trawlex::ui
