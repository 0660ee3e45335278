/*
 * Defines one list of text identifiers and expands it twice, into an enum and into an array of the
 * enum's values, so the two can't drift apart. The list takes another macro, X, and applies it to
 * each name in turn; whoever needs something per identifier passes an X of their own. To add a
 * text, put a line in the list and an entry of the same name in the language files. Names must
 * consist of ASCII letters and digits only: an underscore would compile, but LanguageFile::parse
 * reports such an entry as a problem and drops it.
 */
#pragma once

/** Every text the program shows a user, on the screen or in a terminal: one identifier per
    whole sentence or label, named by what it says. The texts themselves are in
    resources/languages/<code>.txt (en.txt is the table of record), under the identifier's name.
    The list is a macro so that the enumerators and their names (Texts::identifier) are
    written once. */
#define CORVELLA_TEXT_IDS(X) \
    X (titleLine) \
    X (startButton) \
    X (nextButton) \
    X (retryButton) \
    X (closeButton) \
    X (keepUpdatingButton) \
    X (stopButton) \
    X (keepUpdatingDescription) \
    X (stopDescription) \
    X (standInMarking) \
    X (welcomeGreeting) \
    X (welcomeSteps) \
    X (unfinishedOne) \
    X (unfinishedMany) \
    X (unfinishedDevice) \
    X (unfinishedDeviceAtPath) \
    X (unfinishedMore) \
    X (instructionsIntro) \
    X (retryInstructionsIntro) \
    X (frontPanelSteps) \
    X (connecting) \
    X (statusDeviceConnected) \
    X (statusCheckingDevice) \
    X (statusErasing) \
    X (statusProgramming) \
    X (statusNoResponse) \
    X (statusRewindFailed) \
    X (statusBadImage) \
    X (imageStoppedAdvice) \
    X (noResponseAdvice) \
    X (upToDateLine) \
    X (upToDateAdvice) \
    X (stopQuestion) \
    X (stoppedByUser) \
    X (notOpenedAccessDenied) \
    X (notOpenedClaimed) \
    X (notOpenedFailed) \
    X (openErrorNumberLine) \
    X (openErrorDetailLine) \
    X (progressPercent) \
    X (keepAwakeReason) \
    X (sessionEndReason) \
    X (sessionEndWaitReason) \
    X (keepAwakeNotHeld) \
    X (keepAwakeUnexpectedAnswer) \
    X (keepAwakeNoBus) \
    X (keepAwakeBusSilent) \
    X (keepAwakeBusFailed) \
    X (keepAwakeCallFailed) \
    X (systemErrorWithCode) \
    X (systemErrorNumbered) \
    X (systemErrorUnnamed) \
    X (desktopNeeded) \
    X (hiddenWindowNeeded) \
    X (displayNotSet) \
    X (displayLibraryMissing) \
    X (displayLibraryLacksOpen) \
    X (displayNotOpened) \
    X (displayNoAnswer) \
    X (windowClassRefused) \
    X (windowNotMade) \
    X (windowErrorNumber) \
    X (windowWineWithoutDisplay) \
    X (windowStationHidden) \
    X (historyCannotMake) \
    X (historyNotAFolder) \
    X (historyFolderIsLink) \
    X (historyFolderIsReparsePoint) \
    X (historyCannotOpen) \
    X (historyIsLink) \
    X (historyIsReparsePoint) \
    X (historyIsFolder) \
    X (historyNotRegularFile) \
    X (historyCannotLock) \
    X (historyStayedLocked) \
    X (historyNotWritten) \
    X (historyCutBack) \
    X (historyCutOffLeft) \
    X (historyReadFolder) \
    X (historyReadNotRegularFile) \
    X (stopRequestSigint) \
    X (stopRequestSigterm) \
    X (stopRequestSighup) \
    X (stopRequestSignal) \
    X (stopRequestCtrlC) \
    X (stopRequestCtrlBreak) \
    X (stopRequestConsoleClosed) \
    X (stopRequestLogOff) \
    X (stopRequestShutdown) \
    X (stopRequestConsoleEvent) \
    X (cliUsage) \
    X (cliVersionImageHash) \
    X (cliVersionImageStandIn) \
    X (cliVersionImageGiven) \
    X (cliProblem) \
    X (cliCannotUpdate) \
    X (cliUnknownOption) \
    X (cliMoreThanOneOption) \
    X (cliJsonNeedsRequest) \
    X (cliReportTwice) \
    X (cliReportNeedsFile) \
    X (cliDeviceTwice) \
    X (cliDeviceNeedsPath) \
    X (cliLanguageNeedsCode) \
    X (cliDeviceExcludesAll) \
    X (cliDeviceOrAllNeedsUpdate) \
    X (cliAllowStandInNeedsUpdate) \
    X (cliStationExcludesDevice) \
    X (cliStationNeedsUpdate) \
    X (cliReportNeedsStation) \
    X (cliConsoleNeedsOption) \
    X (cliNoBootloader) \
    X (cliNoBootloaderListed) \
    X (cliWrongDevice) \
    X (cliNotOpenedAccessDenied) \
    X (cliNotOpenedClaimed) \
    X (cliNotOpenedFailed) \
    X (cliOpenErrorNumber) \
    X (cliOpenErrorDetail) \
    X (cliLastAnswered) \
    X (cliInterruptedPartWritten) \
    X (cliInterruptedNothingErased) \
    X (cliStoppedNoResponse) \
    X (cliImageUnreadable) \
    X (cliStandInRefused) \
    X (cliUnfinished) \
    X (cliUnfinishedWithSerial) \
    X (cliStopping) \
    X (cliListedSerial) \
    X (cliUnitLabel) \
    X (cliLabelWithSerial) \
    X (cliLabelledLine) \
    X (cliOutputGone) \
    X (cliProgramming) \
    X (cliUnitProgramming) \
    X (cliProgrammingSeveral) \
    X (cliUnitPercent) \
    X (cliKeepAwakeProblem) \
    X (cliStartNotRecorded) \
    X (cliRecordNotRecorded) \
    X (cliUnitMayBeUnplugged) \
    X (cliStandInMark) \
    X (cliStandInUnits) \
    X (cliColumnUnit) \
    X (cliColumnDevice) \
    X (cliColumnSerial) \
    X (cliColumnResult) \
    X (cliColumnExit) \
    X (cliColumnTime) \
    X (cliSeconds) \
    X (cliStationReady) \
    X (cliStationStoppingIdle) \
    X (cliStationStoppingBusy) \
    X (cliUnitPluggedIn) \
    X (cliStationSummaryEmpty) \
    X (cliStationSummary) \
    X (cliStationSummaryFailed) \
    X (cliStationFailedCause) \
    X (cliReportNotWritten) \
    X (cliHistoryNone) \
    X (cliHistoryUnreadable) \
    X (cliHistoryDamagedLine) \
    X (cliHistoryDamagedLines) \
    X (cliHistoryStarted) \
    X (cliHistoryResult) \
    X (cliHistoryDeviceSerial)

/* The enumerators get no explicit values, so they count up from 0 in list order: titleLine is 0,
   startButton 1, nextButton 2. Since allTextIds is expanded from the same list, the element at
   index i has the value i, and an identifier cast to an integer can index a table built in this
   order. Inserting, removing or moving a name shifts the values of those after it, so the numbers
   are not fit for storing; the name is the stable key. A name listed twice fails to compile here. */
enum class TextId
{
   /* Adds the comma after each name, since the list itself has no separators; the comma left after
      the last name is allowed in an enum and in an array initializer. The helper is undefined
      right after use, so only the list macro stays visible to files that include this header. */
   #define CORVELLA_TEXT_ENUMERATOR(name) name,
    CORVELLA_TEXT_IDS (CORVELLA_TEXT_ENUMERATOR)
   #undef CORVELLA_TEXT_ENUMERATOR
};

/** Every identifier, in the order of the list above. */
inline constexpr TextId allTextIds[] = {
   #define CORVELLA_TEXT_ELEMENT(name) TextId::name,
    CORVELLA_TEXT_IDS (CORVELLA_TEXT_ELEMENT)
   #undef CORVELLA_TEXT_ELEMENT
};
