// Dictations on a machine whose network is down: the streaming speech service cannot be reached at all.
#include "NoRouteOut.h"
#include "core/RealEngineDictation.h"

#include <gtest/gtest.h>

namespace {

// The network namespace comes first, so every socket and thread of the dictation is made inside it.
class UnreachableSeedTest : public NoRouteOut, public RealEngineDictation {
protected:
    void SetUp() override
    {
        if (!entered())
            GTEST_SKIP() << skipReason().toStdString();
        // TEST-NET-1: never a real host, and here not even routed.
        seedUrl = QUrl(QStringLiteral("wss://192.0.2.1/api/v3/sauc/bigmodel_async"));
        RealEngineDictation::SetUp();
    }
};

} // namespace

// Said as what it is: the network cannot be reached. Not a server that cut a secure handshake, which never
// began; and the words of this dictation are lost, with no local model to take over.
TEST_F(UnreachableSeedTest, AnUnreachableNetworkIsNamedAsSuch)
{
    h.begin();
    ASSERT_TRUE(state().isSessionActive());
    speak(EngineTest::tone(400, 1.5));
    ASSERT_TRUE(endedByItself()) << "the recording went on with no way to the service";
    const QString reason = QStringLiteral("网络不可达，无法连接到服务器，请检查网络连接");
    EXPECT_EQ(state().phase(), PipelinePhase::error(QStringLiteral("云端语音识别失败：") + reason));
    EXPECT_EQ(state().statusBanner(),
              QStringLiteral("❌ 云端语音识别失败：") + reason +
                  QStringLiteral("。本机未安装离线模型，无法接管（可在引擎设置的「纯本机 SenseVoice FP32 "
                                 "离线满血模型」卡片下载）；本次听写没有得到任何文字"));
    EXPECT_TRUE(state().history().isEmpty());
}
