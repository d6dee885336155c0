#pragma once

#include "util/DataFolder.h"

#include <QTemporaryDir>

// Points the app's data folder at a private temporary folder for the lifetime of a test.
class TempDataFolder {
public:
    TempDataFolder() { DataFolder::setOverride(m_dir.path()); }
    // In a folder of the caller's choice, e.g. one in memory where saves need not reach a disk.
    explicit TempDataFolder(const QString& parent) : m_dir(parent + QStringLiteral("/quorbell-XXXXXX"))
    {
        DataFolder::setOverride(m_dir.path());
    }
    ~TempDataFolder() { DataFolder::setOverride({}); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};
