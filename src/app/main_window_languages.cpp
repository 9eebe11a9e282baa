// The main window's languages: the three language buttons and ApplyLanguage, which puts the
// current language on every caption, rebuilds the table list and sets the fonts, and Qt's own
// translation of its dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTranslator>
#include <algorithm>

#include "app/frmMainU.h"
#include "app/main_window_parts.h"

namespace kaven::app {

using namespace main_window;

namespace {

struct LanguageFont {
    const char* chinese;  // the language's Chinese font
    const char* other;    // the other Chinese font, for a character the first lacks
    int pointSize;
};
// English, Traditional Chinese, Simplified Chinese.
constexpr LanguageFont kLanguageFonts[3] = {{kTraditionalFont, kSimplifiedFont, 10},
                                            {kTraditionalFont, kSimplifiedFont, 12},
                                            {kSimplifiedFont, kTraditionalFont, 10}};

const LanguageFont& currentLanguageFont() { return kLanguageFonts[std::clamp(db::LanguageIndex, 0, 2)]; }

// A font of the current language: Latin letters from the proportional English font (it has no
// Chinese glyphs), Chinese characters from the language's own Chinese font, which is therefore
// the first font named for Chinese text.
QFont languageFont(int pointSize) {
    const LanguageFont& language = currentLanguageFont();
    QFont font(kEnglishFont, pointSize);
    font.setFamilies({kEnglishFont, language.chinese, language.other});
    return font;
}

// Qt's own translations (message box buttons, file dialogs, the standard Cancel button) for
// English, Traditional Chinese and Simplified Chinese; English needs none.
constexpr const char* kQtTranslations[3] = {nullptr, "qtbase_zh_TW", "qtbase_zh_CN"};

}  // namespace

void TfrmMain::btnEngClick() {
    // The engine reads the language and walks the table list that a change of language rebuilds.
    if (engine_.busy()) return;
    db::LanguageIndex = 0;
    ApplyLanguage(this);
}

void TfrmMain::btnBIG5Click() {
    if (engine_.busy()) return;
    db::LanguageIndex = 1;
    ApplyLanguage(this);
}

void TfrmMain::btnGBClick() {
    if (engine_.busy()) return;
    db::LanguageIndex = 2;
    ApplyLanguage(this);
}

void TfrmMain::useQtTranslation() {
    if (qtTranslation_) {
        QCoreApplication::removeTranslator(qtTranslation_.get());
        qtTranslation_.reset();
    }
    const char* name = kQtTranslations[std::clamp(db::LanguageIndex, 0, 2)];
    if (name == nullptr) return;
    auto translation = std::make_unique<QTranslator>();
    // Without the translations installed, Qt's own texts stay English.
    if (!translation->load(QLatin1String(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
    QCoreApplication::installTranslator(translation.get());
    qtTranslation_ = std::move(translation);
}

void TfrmMain::ApplyLanguage(QWidget* target) {
    using db::TextId;
    // Qt's own texts (message box buttons, file dialogs) in the same language.
    useQtTranslation();
    // 1. The table list, every row selected again.
    cdsTable->rebuild();
    // 2. The grid's columns.
    cdsTable->setTitles(text(TextId::GridTableName), text(TextId::GridSelect));
    dgdTable->setColumnWidth(CdsTable::NameColumn, 104);
    dgdTable->setColumnWidth(CdsTable::CheckSelectColumn, 59);
    // 3. The captions.
    btnExchang->setText(text(TextId::BtnExchang));
    btnTestMSSQL->setText(text(TextId::BtnTestMSSQL));
    btnClose->setText(text(TextId::BtnClose));
    pnlTableName->setText(text(TextId::PnlTableName));
    dgdTable->setAccessibleName(pnlTableName->text());
    rbutAccess01->setText(text(TextId::RbutAccess));
    rbutAccess02->setText(text(TextId::RbutAccess));
    rbutMSQL02->setText(text(TextId::RbutMSQL02));
    lblAccessPath01->setText(text(TextId::LblAccessPath));
    lblAccessPassword01->setText(text(TextId::LblAccessPassword));
    lblAccessPath02->setText(text(TextId::LblAccessPath));
    lblAccessPassword02->setText(text(TextId::LblAccessPassword));
    lblSQLIP02->setText(text(TextId::LblSQLIP02));
    lblSQLID02->setText(text(TextId::LblSQLID02));
    lblSQLPassword02->setText(text(TextId::LblSQLPassword02));
    lblSQLDatabase02->setText(text(TextId::LblSQLDatabase02));
    chkWinSec02->setText(text(TextId::ChkWinSec02));
    cbxDelete->setText(text(TextId::CbxDelete));
    rtnHolderNo->setText(text(TextId::RtnHolderNo));
    rtnJobTitle->setText(text(TextId::RtnJobTitle));
    // Names for assistive technology where captions repeat or a button shows only "...".
    rbutAccess01->setAccessibleName(
        toolString(db::ToolTextId::AccessModeOfGroup, {gbOrnix4->title(), rbutAccess01->text()}));
    rbutAccess02->setAccessibleName(
        toolString(db::ToolTextId::AccessModeOfGroup, {gbPelmor->title(), rbutAccess02->text()}));
    btnOpenAccess01->setAccessibleName(toolString(db::ToolTextId::ChooseAccessFile, {"ORNIX4"}));
    btnOpenAccess02->setAccessibleName(toolString(db::ToolTextId::ChooseAccessFile, {"PELMOR-40"}));
    // 4. The window's font and text colour; a disabled control keeps the style's grey.
    QFont font = languageFont(currentLanguageFont().pointSize);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    target->setFont(font);
    QPalette colours = target->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        setEnabledColour(colours, role, Qt::black);
    target->setPalette(colours);
    // The controls with a font of their own keep its size, with the language's Chinese font first.
    for (QWidget* own : std::initializer_list<QWidget*>{pnlTableName, dgdTable->horizontalHeader(), btnOpenAccess01,
                                                        btnOpenAccess02, btnGB, btnBIG5})
        own->setFont(languageFont(10));
    // Message boxes, file dialogs and the progress window write Chinese in the language's font too.
    QFont dialogs = QApplication::font();
    dialogs.setFamilies(languageFont(10).families());
    QApplication::setFont(dialogs);
    updateMinimumSize();
}

}  // namespace kaven::app
