#pragma once

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Qt's own catalogue in Chinese, installed for the life of this object, as the app installs it: Qt then words
// its errors in Chinese ("连接被拒绝", "主机未找到"). ok() is false when the catalogue cannot be loaded.
class QtSpeaksChinese {
public:
    QtSpeaksChinese()
    {
        const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
        m_ok = m_translator.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
               QCoreApplication::installTranslator(&m_translator);
    }
    ~QtSpeaksChinese() { QCoreApplication::removeTranslator(&m_translator); }
    QtSpeaksChinese(const QtSpeaksChinese&) = delete;
    QtSpeaksChinese& operator=(const QtSpeaksChinese&) = delete;

    bool ok() const { return m_ok; }

private:
    QTranslator m_translator;
    bool m_ok = false;
};
