#include "platform/linux/X11ClipboardReader.h"

#include <gtest/gtest.h>

namespace {

using Cause = ClipboardLoss::Cause;
using Contents = ClipboardLoss::Contents;

QList<ClipboardLoss> lost(const QStringList& kept, const QStringList& leftOut, Cause cause = Cause::refused)
{
    QList<ClipboardFormat> formats;
    for (const QString& type : kept)
        formats.append({type, QByteArray("x")});
    QList<std::pair<QString, Cause>> left;
    for (const QString& type : leftOut)
        left.append({type, cause});
    return X11ClipboardReader::lostContents(formats, left);
}

} // namespace

// A snapshot that is not whole lists what the user lost, as the user knows the contents, and nothing about
// another encoding of what came back.
TEST(ClipboardLoss, OnlyContentsOfWhichNothingCameBackAreListed)
{
    // A GTK owner's 50 MB: the text came back, its second encoding did not fit.
    EXPECT_EQ(
        lost({QStringLiteral("text/plain")}, {QStringLiteral("text/plain;charset=utf-8")}, Cause::tooLarge),
        QList<ClipboardLoss>());
    // An image kept in one file type is the image.
    EXPECT_EQ(lost({QStringLiteral("text/plain"), QStringLiteral("image/png")},
                   {QStringLiteral("image/bmp"), QStringLiteral("image/tiff")}),
              QList<ClipboardLoss>());
    EXPECT_EQ(lost({QStringLiteral("text/plain")}, {QStringLiteral("image/png"), QStringLiteral("image/bmp")},
                   Cause::tooSlow),
              (QList<ClipboardLoss>{{Contents::image, Cause::tooSlow}}));
    EXPECT_EQ(lost({}, {QStringLiteral("text/plain"), QStringLiteral("TEXT/HTML"),
                        QStringLiteral("application/x-one"), QStringLiteral("text/uri-list"),
                        QStringLiteral("application/x-two")}),
              (QList<ClipboardLoss>{{Contents::text, Cause::refused},
                                    {Contents::formattedText, Cause::refused},
                                    {Contents::other, Cause::refused},
                                    {Contents::files, Cause::refused}}));
    // Two private formats are two applications' data: one kept does not stand for the other.
    EXPECT_EQ(lost({QStringLiteral("application/x-one")}, {QStringLiteral("application/x-two")}),
              (QList<ClipboardLoss>{{Contents::other, Cause::refused}}));
    EXPECT_EQ(lost({QStringLiteral("text/plain")}, {}), QList<ClipboardLoss>());
}
