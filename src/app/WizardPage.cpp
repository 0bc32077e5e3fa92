/*
 * Keeps one page factory per wizard step in a function-local static map that is created on first
 * use.
 */
#include "app/WizardPage.h"

#include <QMap>

namespace {
QMap<int, TWizardPageFactory> &Factories() {
    static QMap<int, TWizardPageFactory> factories;
    return factories;
}
} // namespace

void RqSetWizardPageFactory(TWizardWindow step, TWizardPageFactory factory) {
    // An empty factory removes the step's entry.
    if (factory)
        Factories().insert(step, std::move(factory));
    else
        Factories().remove(step);
}

TWizardPageFactory RqWizardPageFactory(TWizardWindow step) {
    return Factories().value(step);
}
