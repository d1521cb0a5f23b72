// SPDX-License-Identifier: MIT
#include "host_window.h"

#include <KVT_ModifyAppInfoBase.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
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
    , m_executable(executable)
{
    setWindowTitle(tr("Icon host"));

    m_preview = new QLabel;
    m_preview->setFixedSize(kPreviewSide + 8, kPreviewSide + 8);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setFrameShape(QFrame::StyledPanel);
    m_iconPath = new QLabel;
    m_iconPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *exeLine = new QLabel(tr("Executable: %1").arg(QDir::toNativeSeparators(executable)));
    exeLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_choose = new QPushButton(tr("Choose icon…"));
    m_apply = new QPushButton(tr("Apply to executable"));
    connect(m_choose, &QPushButton::clicked, this, &HostWindow::chooseIcon);
    connect(m_apply, &QPushButton::clicked, this, &HostWindow::applyToExecutable);

    m_status = new QLabel;
    m_status->setWordWrap(true);

    auto *top = new QHBoxLayout;
    top->addWidget(m_preview);
    auto *facts = new QVBoxLayout;
    facts->addWidget(new QLabel(tr("<b>Icon in use</b>")));
    facts->addWidget(m_iconPath);
    facts->addWidget(exeLine);
    facts->addStretch();
    top->addLayout(facts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_choose);
    buttons->addWidget(m_apply);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addWidget(m_status);

    ModifyAppConfig::_instance().setAppPathName(executable);
    showIconInUse();
    say(ModifyAppConfig::_instance().isModifyAppIco()
            ? tr("An icon is waiting to be written into the executable.")
            : tr("Choose a picture to make it the application's icon."));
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
    const QString shown = QDir::toNativeSeparators(picture);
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
        say(tr("%1 is already the icon in use.").arg(shown));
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
    showIconInUse();
    say(tr("%1 is the icon in use now; \"Apply to executable\" writes it into %2.")
            .arg(shown, QFileInfo(m_executable).fileName()));
    return true;
}

void HostWindow::applyToExecutable()
{
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    const QString name = QFileInfo(m_executable).fileName();
    if (!config.isModifyAppIco()) {
        say(tr("Nothing to write: %1 already has the icon in use, or none was chosen.").arg(name));
        return;
    }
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
        // Written; the library may still warn (about what Windows will show, for one).
        say(log.isEmpty() ? tr("The icon was written into %1.").arg(name)
                          : tr("The icon was written into %1. Note: %2")
                                .arg(name, log.join(QLatin1Char(' '))));
        return;
    }
    // Not written: keep the request so that another try (or the next start) repeats it.
    config.setModifyAppIco(true);
    config.sync();
    if (!log.isEmpty())
        say(tr("%1 was not changed: %2").arg(name, log.constLast()));
    else
        say(tr("%1 was not changed: the icon file could not be read.").arg(name));
}

void HostWindow::showIconInUse()
{
    const QString path = ModifyAppConfig::_instance().lnkIcon();
    const QIcon icon(path);
    if (path.isEmpty() || !QFileInfo::exists(path) || icon.isNull()) {
        m_preview->setPixmap(QPixmap());
        m_preview->setText(tr("No custom icon"));
        m_iconPath->setText(tr("The application's own icon."));
        return;
    }
    m_preview->setPixmap(icon.pixmap(kPreviewSide, kPreviewSide));
    m_iconPath->setText(QDir::toNativeSeparators(path));
    setWindowIcon(icon);
}

void HostWindow::say(const QString &text)
{
    m_status->setText(text);
    // A longer text may wrap onto more lines than the window was sized for.
    if (const int needed = heightForWidth(width()); needed > height())
        resize(width(), needed);
}
