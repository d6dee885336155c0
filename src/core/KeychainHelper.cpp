/*
 * Keeps API keys in a SecretStore, one slot per provider plus three fixed slots, mirrored in an
 * in-memory map guarded by m_mutex. Key reads (loadAPIKey, readSlot and the ASR lookups) consult
 * only that map. Every store call runs on the serial m_queue: refresh and refreshNow run
 * readAllSlots there to rebuild the map, and saves run writeSlot there to write the store and then
 * update the map. Because both share the one queue, a refresh queued after a save sees the saved
 * value. Until the first refresh the map is empty, so slot reads find nothing.
 */
#include "core/KeychainHelper.h"

#include "platform/SecretStore.h"
#include "util/AppIdentity.h"
#include "util/QueueTask.h"
#include "util/Text.h"

namespace {

constexpr QStringView kBearerPrefix = u"bearer ";

// Strips runs of straight double or single quotes from each end independently, so "'key'" becomes
// key and a text of only quotes becomes empty. Quotes inside the key are kept.
QString trimQuotes(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    while (begin < end && isQuote(text[begin]))
        ++begin;
    while (end > begin && isQuote(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

// Each enumerator returns its own slot name; the empty string after the switch only covers a value
// outside the enum.
QString KeychainHelper::providerSlot(LLMProviderOption provider)
{
    switch (provider) {
    case LLMProviderOption::deepseek:
        return QStringLiteral("deepseek_api_key");
    case LLMProviderOption::volcengine:
        return QStringLiteral("ark_api_key");
    case LLMProviderOption::dashscope:
        return QStringLiteral("dashscope_api_key");
    case LLMProviderOption::openai:
        return QStringLiteral("openai_api_key");
    case LLMProviderOption::gemini:
        return QStringLiteral("gemini_api_key");
    case LLMProviderOption::anthropic:
        return QStringLiteral("anthropic_api_key");
    case LLMProviderOption::custom:
        return QStringLiteral("custom_api_key");
    }
    return {};
}

// The URL is mapped to a provider first, so any two URLs inferred as the same provider share one
// slot.
QString KeychainHelper::providerSlot(const QString& baseURL)
{
    return providerSlot(LLMProviderOption::infer(baseURL));
}

KeychainHelper::KeychainHelper(SecretStore& store)
    : m_store(store), m_queue(AppIdentity::queueLabel(QStringLiteral("keychain")))
{
}

// The queue finishes a save in flight before the cache it writes goes away.
KeychainHelper::~KeychainHelper()
{
    m_queue.stop();
}

// Provider slots come in allCases order, then the three fixed slots. readAllSlots relies on this
// order to know which slots a failed pass did not reach.
QStringList KeychainHelper::allSlots()
{
    QStringList slots;
    for (LLMProviderOption provider : LLMProviderOption::allCases())
        slots.append(providerSlot(provider));
    slots << kLegacyLLMSlot << kVolcSpeechSlot << kOpenAIASRSlot;
    return slots;
}

QCoro::Task<KeychainHelper::Refresh> KeychainHelper::refresh()
{
    QueueAnswer<Refresh> read = runOnQueue(m_queue, [this] { return readAllSlots(); });
    co_return co_await read;
}

KeychainHelper::Refresh KeychainHelper::refreshNow()
{
    Refresh result;
    // sync returns only after the lambda has run, which is why result can be captured by
    // reference.
    m_queue.sync([this, &result] { result = readAllSlots(); });
    return result;
}

KeychainHelper::Refresh KeychainHelper::readAllSlots()
{
    Refresh result;
    QMap<QString, QString> found;
    std::optional<QString> failedSlot;
    // Reads follow allSlots order and stop at the first slot whose status is a failure. A slot
    // that reads fine but holds no secret is simply absent from found.
    for (const QString& slot : allSlots()) {
        const SecretLookup lookup = m_store.read(AppIdentity::bundleIdentifier(), slot);
        if (!lookup.status) {
            result.status = lookup.status;
            failedSlot = slot;
            break;
        }
        if (lookup.secret)
            found.insert(slot, *lookup.secret);
    }
    const QString deepseek = providerSlot(LLMProviderOption::deepseek);
    // The copy happens only after a complete pass. After a failure, a missing deepseek slot might
    // just be unread.
    if (!failedSlot && !found.contains(deepseek) && found.contains(kLegacyLLMSlot)) {
        // Keys of older versions live in one slot: copied over once, the original left in place.
        // A failed copy is tried again on the next refresh; meanwhile DeepSeek reads the older slot.
        const QString legacy = normalizeKey(found.value(kLegacyLLMSlot), true);
        // Normalising can leave nothing, for example a legacy value of only blanks or quotes; such
        // a value is not copied.
        if (!legacy.isEmpty()) {
            const Status copied = m_store.store(AppIdentity::bundleIdentifier(), deepseek, legacy);
            if (copied)
                found.insert(deepseek, legacy);
            else
                qWarning("The older key could not be copied to DeepSeek's slot: %s",
                         qPrintable(copied.error));
        }
    }

    // The mutex is taken only after every store call, so cache readers on other threads never wait
    // on the keyring.
    std::lock_guard lock(m_mutex);
    QMap<QString, QString> next = found;
    if (failedSlot) {
        // What could not be read stays as last seen: a keyring that fails for a moment loses no key.
        const QStringList slots = allSlots();
        // Slots before the failed one were read in this pass and come from found, where absence
        // means deleted. From the failed slot on, cached values carry over. For example, with a
        // failure at the third slot, slots one and two come from this read and slots three onward
        // from m_slots.
        for (qsizetype i = slots.indexOf(*failedSlot); i < slots.size(); ++i) {
            if (const auto it = m_slots.constFind(slots[i]); it != m_slots.constEnd())
                next.insert(slots[i], *it);
        }
    } else {
        // Only a pass that read every slot sets m_loaded, and nothing here clears it.
        m_loaded = true;
    }
    // Whole maps are compared, so an added, removed or edited key each set changed.
    result.changed = next != m_slots;
    m_slots = std::move(next);
    return result;
}

bool KeychainHelper::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

std::optional<QString> KeychainHelper::readSlot(const QString& slot) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_slots.constFind(slot);
    return it == m_slots.constEnd() ? std::nullopt : std::optional(*it);
}

QString KeychainHelper::normalizeKey(const QString& key, bool stripBearer)
{
    // Blanks are trimmed before quotes are stripped and again after the prefix is removed. With
    // stripBearer, a key of blanks, then a quoted "Bearer  sk", then blanks becomes sk.
    QString result = trimQuotes(Text::trimmed(key));
    // The prefix includes its trailing space, so text that merely begins with the word and no
    // space is kept whole.
    if (stripBearer && result.size() >= kBearerPrefix.size() &&
        QStringView(result).first(kBearerPrefix.size()).compare(kBearerPrefix, Qt::CaseInsensitive) == 0)
        result = Text::trimmed(QStringView(result).sliced(kBearerPrefix.size()));
    return result;
}

QCoro::Task<Status> KeychainHelper::saveSlot(QString key, QString slot, bool stripBearer)
{
    // Named, not a temporary of the co_await: g++ 12 destroys such a temporary's captures twice.
    QueueAnswer<Status> written =
        runOnQueue(m_queue, [this, slot, normalized = normalizeKey(key, stripBearer)] {
            return writeSlot(slot, normalized);
        });
    co_return co_await written;
}

Status KeychainHelper::writeSlot(const QString& slot, const QString& normalized)
{
    // Replacing in one step keeps the old key until the new one is stored; only a blank key deletes.
    const Status written = normalized.isEmpty()
                               ? m_store.remove(AppIdentity::bundleIdentifier(), slot)
                               : m_store.store(AppIdentity::bundleIdentifier(), slot, normalized);
    // A failed store call returns before the lock, so the cached value stays as it was.
    if (!written)
        return written;
    std::lock_guard lock(m_mutex);
    if (normalized.isEmpty())
        m_slots.remove(slot);
    else
        m_slots.insert(slot, normalized);
    return written;
}

QString KeychainHelper::environmentKey()
{
    // The variable's name is converted to Latin-1 for the const char* parameter; an unset variable
    // yields an empty string.
    return qEnvironmentVariable(kEnvironmentKey.toLatin1().constData());
}

QString KeychainHelper::loadAPIKey(LLMProviderOption provider) const
{
    // A non-empty environment key wins for every provider, even over a stored key.
    const QString override = environmentKey();
    if (!override.isEmpty())
        return override;
    const QString stored = readSlot(providerSlot(provider)).value_or(QString());
    // An empty stored value falls through to the legacy slot only for deepseek; every other
    // provider returns its empty result.
    if (!stored.isEmpty() || provider != LLMProviderOption::deepseek)
        return stored;
    // Until the refresh has copied it over, DeepSeek reads the older single key where it is.
    return readSlot(kLegacyLLMSlot).value_or(QString());
}

QString KeychainHelper::loadAPIKey(const QString& baseURL) const
{
    return loadAPIKey(LLMProviderOption::infer(baseURL));
}

bool KeychainHelper::hasSavedAPIKey(LLMProviderOption provider) const
{
    return !Text::isBlank(loadAPIKey(provider));
}

QCoro::Task<Status> KeychainHelper::saveAPIKey(QString key, LLMProviderOption provider)
{
    return saveSlot(std::move(key), providerSlot(provider), true);
}

QCoro::Task<Status> KeychainHelper::saveAPIKey(QString key, const QString& baseURL)
{
    return saveSlot(std::move(key), providerSlot(baseURL), true);
}

QString KeychainHelper::loadVolcSpeechAPIKey() const
{
    return readSlot(kVolcSpeechSlot).value_or(QString());
}

QCoro::Task<Status> KeychainHelper::saveVolcSpeechAPIKey(QString key)
{
    return saveSlot(std::move(key), kVolcSpeechSlot, /*stripBearer=*/false);
}

QString KeychainHelper::loadOpenAIASROverrideKey() const
{
    return readSlot(kOpenAIASRSlot).value_or(QString());
}

QCoro::Task<Status> KeychainHelper::saveOpenAIASRAPIKey(QString key)
{
    return saveSlot(std::move(key), kOpenAIASRSlot, true);
}
bool KeychainHelper::isGroqURL(const QString& baseURL)
{
    // The match is a lowercase substring test anywhere in the URL, so an upper-case host matches,
    // and so does a path containing the domain.
    return baseURL.toLower().contains(kGroqDomain);
}

QString KeychainHelper::loadEffectiveOpenAIASRAPIKey(const QString& baseURL) const
{
    // The override is trimmed before the emptiness test, so an override of only blanks counts as
    // absent.
    const QString own = Text::trimmed(loadOpenAIASROverrideKey());
    if (!own.isEmpty())
        return own;
    // Without its own key, a Groq endpoint gets an empty key, never the OpenAI LLM key.
    if (isGroqURL(baseURL))
        return {};
    return loadAPIKey(LLMProviderOption::openai);
}

bool KeychainHelper::isReusingOpenAILLMKeyForASR(const QString& baseURL) const
{
    // True exactly when the override is blank, the URL is not Groq's, and loadAPIKey for openai
    // yields something, which includes the environment key.
    if (!Text::isBlank(loadOpenAIASROverrideKey()) || isGroqURL(baseURL))
        return false;
    return !Text::isBlank(loadAPIKey(LLMProviderOption::openai));
}
