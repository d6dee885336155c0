/*
 * Answers every Accessibility query from one scripted target. Each query takes m_mutex and asks
 * readableTarget() whether trust, the process id and, for text, the field allow an answer. Text
 * queries (selection, value, text before the caret) also need an element that is no password
 * field.
 */
#include "fakes/FakeAccessibility.h"

bool FakeAccessibility::requestTrust()
{
    // Always succeeds, so a test that revoked trust with setTrusted(false) gets it back at the
    // next request.
    setGuarded(m_trusted, true);
    return true;
}

const FakeAccessibility::Target* FakeAccessibility::readableTarget(qint64 processId, bool forText) const
{
    // Process id 0 never matches, even against a target whose id is still the default 0, so an
    // unset target answers nothing.
    if (!m_trusted || processId == 0 || processId != m_target.processId)
        return nullptr;
    if (forText && (!m_target.element || m_target.element->isPassword))
        return nullptr;
    return &m_target;
}

std::optional<FocusedElement> FakeAccessibility::focusedElement(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    const Target* target = readableTarget(processId);
    return target ? target->element : std::nullopt;
}

std::optional<QString> FakeAccessibility::selectedText(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    const Target* target = readableTarget(processId, true);
    return target ? target->selectedText : std::nullopt;
}

std::optional<QString> FakeAccessibility::focusedValue(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    // Counted before the check, so refused reads count too.
    ++m_valueReads;
    const Target* target = readableTarget(processId, true);
    return target ? target->value : std::nullopt;
}

std::optional<QString> FakeAccessibility::textBeforeCaret(qint64 processId, int maxCharacters)
{
    std::lock_guard lock(m_mutex);
    const Target* target = readableTarget(processId, true);
    // A non-empty selection means the caret is not at the value's end, so nothing is returned; an
    // empty selection counts as none.
    if (!target || !target->value || (target->selectedText && !target->selectedText->isEmpty()))
        return std::nullopt;
    // The caret sits at the end of the value.
    return lastCodePoints(*target->value, maxCharacters);
}

std::optional<QRect> FakeAccessibility::caretRect(qint64 processId)
{
    std::lock_guard lock(m_mutex);
    const Target* target = readableTarget(processId);
    return target && target->element ? target->caretRect : std::nullopt;
}
