// SPDX-License-Identifier: MIT
// The Qt backend's application: style, palette and standard texts, the
// message loop, and the desktop's URL opener.
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <map>
#include <string>
#include <vector>

#include "afxqt.h"
#include "afxqtimpl.h"

namespace {

// The locale of a Windows language id (LANGID) a program's resources carry;
// the system's for one this does not know.
QLocale LocaleOfLanguage(WORD language) {
  static const std::map<WORD, const char*> kLocales = {
      {0x0804, "zh_CN"}, {0x0404, "zh_TW"}, {0x0c04, "zh_HK"}, {0x0409, "en_US"},
      {0x0809, "en_GB"}, {0x0407, "de_DE"}, {0x040c, "fr_FR"}, {0x0411, "ja_JP"},
      {0x0412, "ko_KR"}, {0x0419, "ru_RU"}, {0x040a, "es_ES"}, {0x0410, "it_IT"},
  };
  const auto found = kLocales.find(language);
  return found != kLocales.end() ? QLocale(QString::fromLatin1(found->second)) : QLocale::system();
}

// The framework's standard texts (message box buttons, an edit's context
// menu) speak the language of the program's resources, as they would on a
// Windows of that language: Qt's own translations for that locale, when
// installed. Without a version resource the system's language is used.
void LoadStandardTexts() {
  const AFX_VERSIONINFO* version = AfxFindVersionInfo();
  const QLocale locale =
      version != nullptr ? LocaleOfLanguage(version->language) : QLocale::system();
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;  // English, Qt's own texts
  }
}

}  // namespace

void AfxQtInitApplication() {
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")); style != nullptr) {
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());
  }
  LoadStandardTexts();
  // Windows end by their own modal loops, never by the last one closing.
  QApplication::setQuitOnLastWindowClosed(false);
}

namespace afx {

void BackendRunEventLoop() { QApplication::exec(); }

std::string BackendExecutablePath() {
  // Asked before the QApplication exists (the application object is
  // static), so from the kernel rather than from Qt.
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(length));
}

bool BackendOpenUrl(const std::string& url) {
  // The desktop's opener, with the URL as its one argument: no shell. It
  // is watched rather than detached, because it tells by its exit status
  // whether a viewer took the page (with no browser it fails at once); its
  // output goes where the program's goes.
  auto* opener = new QProcess(QCoreApplication::instance());
  opener->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(opener, &QProcess::finished, opener,
                   [opener, url](int exitCode, QProcess::ExitStatus status) {
                     opener->deleteLater();
                     if (status != QProcess::NormalExit || exitCode != 0) HelpViewerFailed(url);
                   });
  opener->start(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
  if (!opener->waitForStarted()) {
    delete opener;
    return false;
  }
  return true;
}

}  // namespace afx
