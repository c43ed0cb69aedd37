/*
 * Keeps one hook for the whole process and passes each reported step to it.
 */
#include "shell/transfer_steps.h"

namespace shell {
namespace {
std::function<void(TransferStep, const std::string&)>& Hook()
{
    static std::function<void(TransferStep, const std::string&)> hook;
    return hook;
}
} // namespace

void SetTransferStepHook(std::function<void(TransferStep, const std::string&)> hook) { Hook() = std::move(hook); }

void TransferStepReached(TransferStep step, const std::string& nativePath)
{
    // Read without a lock, so replacing the hook during a send would race.
    if (Hook()) Hook()(step, nativePath);
}

} // namespace shell
