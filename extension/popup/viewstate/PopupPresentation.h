#pragma once

namespace tessiva::extension {

// Which content the popup shows.
enum class PopupLayout { domain, brakvelNotLaunched, onboardingWasntCompleted, protectionIsDisabled, somethingWentWrong };

// The presentation of an information panel: at rest, busy, or after a failure.
enum class InfoViewState { base, loading, error };

}  // namespace tessiva::extension
