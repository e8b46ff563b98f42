/*
 * Keeps remembered passwords in the desktop keyring through QtKeychain. A per-user PASSWDSTORE
 * setting records where each user's password lives, and a user with no setting counts as "ini".
 * load() runs a keyring read synchronously inside a local event loop that a timer bounds. save()
 * starts an asynchronous write and records its outcome in the settings only when the write
 * finishes, so a load() issued before then still follows the old setting. forget() clears the
 * plain copy and, for keyring users, deletes the keyring entry.
 */
#include "client/session/ui/KeychainPasswordStore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include "client/session/SettingsStore.h"

namespace oskel::client::ui {

namespace {
const QString kStore = QStringLiteral("PASSWDSTORE");
const QString kKeyring = QStringLiteral("keyring");
const QString kIni = QStringLiteral("ini");
} // namespace

KeychainPasswordStore::KeychainPasswordStore(SettingsStore& settings, QString service, int timeoutMs)
    : settings_(settings), ini_(settings), service_(std::move(service)), timeoutMs_(timeoutMs)
{
}

QString KeychainPasswordStore::storeOf(const QString& userId)
{
    // The "ini" default means users saved before the keyring was used, and users never saved, read
    // from the settings file.
    return settings_.GetSetting(userId, kStore, kIni);
}

QString KeychainPasswordStore::load(const QString& userId)
{
    if (storeOf(userId) != kKeyring)
        return ini_.load(userId);
    auto* job = new QKeychain::ReadPasswordJob(service_);
    // Auto-delete is off so the job survives until its result is read below. If the wait times
    // out, the job is handed back to auto-delete at the end.
    job->setAutoDelete(false);
    job->setKey(userId);
    QEventLoop loop;
    QTimer::singleShot(timeoutMs_, &loop, &QEventLoop::quit);
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    bool done = false;
    // The done flag also records a finish that happens inside start(), before exec() runs. In that
    // case the loop is never entered, because quit() called before exec() would not stop it.
    QObject::connect(job, &QKeychain::Job::finished, [&done] { done = true; });
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    QString password;
    // A timeout or a keyring error both yield an empty password.
    if (done && job->error() == QKeychain::NoError)
        password = job->textData();
    if (done)
        delete job;
    else
        job->setAutoDelete(true); // it deletes itself when it ends
    return password;
}

void KeychainPasswordStore::save(const QString& userId, const QString& password)
{
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(userId);
    job->setTextData(password);
    SettingsStore* settings = &settings_;
    // The plain copy is written only when the keyring refuses it.
    QObject::connect(job, &QKeychain::Job::finished, &context_, [settings, userId, password](QKeychain::Job* j) {
        SettingsPasswordStore ini(*settings);
        if (j->error() == QKeychain::NoError) {
            settings->SetSetting(userId, kStore, kKeyring);
            ini.forget(userId);
        } else {
            settings->SetSetting(userId, kStore, kIni);
            ini.save(userId, password);
        }
    });
    job->start();
}

void KeychainPasswordStore::forget(const QString& userId)
{
    // The plain copy is removed for every user. The keyring entry is deleted only when the setting
    // says "keyring", and the delete job's result is not checked before the setting is reset to
    // "ini".
    ini_.forget(userId);
    if (storeOf(userId) == kKeyring) {
        auto* job = new QKeychain::DeletePasswordJob(service_);
        job->setKey(userId);
        job->start();
        settings_.SetSetting(userId, kStore, kIni);
    }
}

} // namespace oskel::client::ui
