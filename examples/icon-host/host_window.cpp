// SPDX-License-Identifier: MIT
#include "host_window.h"

#include "exe_icon.h"

#include <KVT_ModifyAppInfoBase.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;

namespace {
constexpr int kPreviewSide = 128;

// The library reports a failed write to the executable, and warnings about a good one,
// in its "kvt.apply" log category (an unreadable icon file gets its own message box); the
// window keeps that text for the status line while a write runs.
QStringList *g_applyLog = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void keepApplyMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_applyLog && context.category && qstrcmp(context.category, "kvt.apply") == 0)
        g_applyLog->append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// A 128-pixel preview of `image`, or `none` in words.
void showPreview(QLabel *label, const QImage &image, const QString &none)
{
    if (image.isNull()) {
        label->setPixmap(QPixmap());
        label->setText(none);
        return;
    }
    label->setPixmap(QPixmap::fromImage(
        image.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QLabel *previewLabel()
{
    auto *label = new QLabel;
    label->setFixedSize(kPreviewSide + 8, kPreviewSide + 8);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameShape(QFrame::StyledPanel);
    label->setWordWrap(true);
    return label;
}

QByteArray fileFingerprint(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}
} // namespace

HostWindow::HostWindow(const QString &executable, QWidget *parent)
    : QWidget(parent)
    , m_executable(QFileInfo(executable).absoluteFilePath())
    , m_name(QFileInfo(executable).fileName())
{
    setWindowTitle(tr("Icon host"));

    m_carried = previewLabel();
    m_chosen = previewLabel();
    m_carriedCaption = new QLabel;
    m_chosenCaption = new QLabel;
    auto *exeLine = new QLabel(tr("Executable: %1").arg(QDir::toNativeSeparators(m_executable)));
    exeLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_choose = new QPushButton(tr("Choose icon…"));
    m_apply = new QPushButton(tr("Apply to %1").arg(m_name));
    connect(m_choose, &QPushButton::clicked, this, &HostWindow::chooseIcon);
    connect(m_apply, &QPushButton::clicked, this, &HostWindow::applyToExecutable);

    m_status = new QLabel;
    m_status->setWordWrap(true);

    auto *icons = new QGridLayout;
    icons->addWidget(m_carried, 0, 0, Qt::AlignCenter);
    icons->addWidget(m_chosen, 0, 1, Qt::AlignCenter);
    icons->addWidget(m_carriedCaption, 1, 0, Qt::AlignCenter);
    icons->addWidget(m_chosenCaption, 1, 1, Qt::AlignCenter);
    icons->setColumnStretch(2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_choose);
    buttons->addWidget(m_apply);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(icons);
    layout->addWidget(exeLine);
    layout->addLayout(buttons);
    layout->addWidget(m_status);

    ModifyAppConfig::_instance().setAppPathName(m_executable);
    say(refresh());
}

void HostWindow::chooseIcon()
{
    const QString picture = QFileDialog::getOpenFileName(
        this, tr("Choose icon"), QString(), tr("Pictures (*.ico *.png *.bmp *.jpg *.jpeg)"));
    if (!picture.isEmpty())
        useIcon(picture);
}

bool HostWindow::useIcon(const QString &picture)
{
    const QString shown = QFileInfo(picture).fileName();
    QFile file(picture);
    if (!file.open(QIODevice::ReadOnly)) {
        say(tr("%1 cannot be read: %2.").arg(shown, file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    QPixmap pixmap;
    if (!pixmap.loadFromData(bytes)) {
        say(tr("%1 is not a picture this application can read.").arg(shown));
        return false;
    }

    ModifyAppConfig &config = ModifyAppConfig::_instance();
    if (config.comparisonIcoMd5(ModifyAppConfig::GetMd5(bytes))) {
        say(tr("%1 is the chosen icon already. %2").arg(shown, refresh()));
        return true;
    }
    const QString before = config.lnkIcon();
    config.saveIco(pixmap); // a 128x128 ICO under ./icon/; nothing changes when it fails
    if (config.lnkIcon() == before || !QFileInfo::exists(config.lnkIcon())) {
        say(tr("The icon could not be stored in %1.")
                .arg(QDir::toNativeSeparators(QDir::current().filePath(QStringLiteral("icon")))));
        return false;
    }
    config.saveMd5();
    config.setModifyAppIco(true);
    config.sync();
    say(tr("%1 is the chosen icon now. %2").arg(shown, refresh()));
    return true;
}

void HostWindow::applyToExecutable()
{
    if (!m_pending) {
        say(refresh());
        return;
    }
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    // Also when the flag was cleared but the executable lost the icon since (a rebuild).
    config.setModifyAppIco(true);
    const QByteArray before = fileFingerprint(m_executable);
    QStringList log;
    g_applyLog = &log;
    g_previousHandler = qInstallMessageHandler(keepApplyMessages);
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    qInstallMessageHandler(g_previousHandler);
    g_applyLog = nullptr;
    const QByteArray after = fileFingerprint(m_executable);

    if (!after.isEmpty() && after != before) {
        config.sync();
        refresh();
        // Written; the library may still warn (about what Windows will show, for one).
        say(log.isEmpty() ? tr("The icon was written into %1.").arg(m_name)
                          : tr("The icon was written into %1. Note: %2")
                                .arg(m_name, log.join(QLatin1Char(' '))));
        return;
    }
    // Not written: keep the request so that another try (or the next start) repeats it.
    config.setModifyAppIco(true);
    config.sync();
    refresh();
    if (!log.isEmpty())
        say(tr("%1 was not changed: %2").arg(m_name, log.constLast()));
    else
        say(tr("%1 was not changed: the icon file could not be read.").arg(m_name));
}

QString HostWindow::refresh()
{
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    const QString iconFile = config.lnkIcon();
    const QImage chosen = QFileInfo(iconFile).isFile() ? QImage(iconFile) : QImage();
    QString why;
    const QImage carried = executableIcon(m_executable, &why);
    const bool there = QFileInfo(m_executable).isFile();
    const bool carriesChosen = !chosen.isNull() && !carried.isNull()
                               && chosen.convertToFormat(QImage::Format_ARGB32)
                                      == carried.convertToFormat(QImage::Format_ARGB32);
    m_pending = !chosen.isNull() && there && (config.isModifyAppIco() || !carriesChosen);

    showPreview(m_carried, carried, tr("%1 %2").arg(m_name, why));
    m_carriedCaption->setText(tr("In %1 now").arg(m_name));
    showPreview(m_chosen, chosen, tr("None chosen"));
    m_chosenCaption->setText(m_pending ? tr("Chosen, not written yet") : tr("Chosen"));
    if (!chosen.isNull())
        setWindowIcon(QIcon(QPixmap::fromImage(chosen)));
    m_apply->setEnabled(m_pending);

    if (chosen.isNull())
        return tr("No icon chosen yet: \"Choose icon…\" picks a picture for %1.").arg(m_name);
    if (!there)
        return tr("%1 is not there, so the chosen icon cannot be written into it.").arg(m_name);
    if (m_pending)
        return tr("The chosen icon is not in %1 yet: \"Apply to %1\" writes it.").arg(m_name);
    return tr("%1 carries the chosen icon.").arg(m_name);
}

void HostWindow::say(const QString &text)
{
    m_status->setText(text);
    // A longer text may wrap onto more lines than the window was sized for.
    if (const int needed = heightForWidth(width()); needed > height())
        resize(width(), needed);
}
