#pragma once

#include "sim/SimSetup.h"
#include "sim/SimWorld.h"

#include <memory>
#include <ostream>
#include <rapidcheck.h>
#include <rapidcheck/state.h>
#include <vector>

// What the generator of scenarios knows while it draws the user's next step: enough to draw only steps a user
// can take (letting go of a key only once it is held).
struct SimModel {
    SimSetup setup;
    bool triggerDown = false;
    bool controlDown = false;
    bool soundServerLost = false;
    int focused = 0; // window index, -1: none
};

// One step of the user or the desktop. perform() moves the world; run() does the same under the property and
// stops at the first broken promise.
struct SimStep : rc::state::Command<SimModel, SimWorld> {
    virtual void perform(SimWorld& world) const = 0;
    void run(const SimModel& model, SimWorld& world) const override;
};

rc::Gen<SimSetup> genSetup();
// Draws one step that fits the model.
rc::Gen<std::shared_ptr<const SimStep>> genStep(const SimModel& model);
SimModel initialModel(const SimSetup& setup);

// A scenario written down: the regression cases are lists of these.
namespace Steps {
std::shared_ptr<const SimStep> tap(int holdMs = 80);
std::shared_ptr<const SimStep> press();
std::shared_ptr<const SimStep> release();
std::shared_ptr<const SimStep> speak(int ms);
std::shared_ptr<const SimStep> pause(int ms);
std::shared_ptr<const SimStep> escape();
std::shared_ptr<const SimStep> tray();
std::shared_ptr<const SimStep> types(const QString& letters);
std::shared_ptr<const SimStep> backspace();
std::shared_ptr<const SimStep> control(char letter);
std::shared_ptr<const SimStep> holdControl();
std::shared_ptr<const SimStep> releaseControl();
std::shared_ptr<const SimStep> focus(int index);
std::shared_ptr<const SimStep> copies(SimDesktop::OwnerKind owner = SimDesktop::OwnerKind::user,
                                      int answerMs = 0);
std::shared_ptr<const SimStep> composes(const QString& pinyin);
std::shared_ptr<const SimStep> loseSoundServer();
std::shared_ptr<const SimStep> soundServerBack();
std::shared_ptr<const SimStep> liveTyping(bool on);
} // namespace Steps

// Runs a written scenario and then lets everything end; the world holds what went wrong.
void runScenario(SimWorld& world, const std::vector<std::shared_ptr<const SimStep>>& steps);

void showValue(const SimSetup& setup, std::ostream& out);
