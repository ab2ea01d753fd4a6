/*
 * Opens the frame's statistics, diagnosis and about windows, which are members; the passed window
 * is unused, and a failed opening is only reported through ZN_DEBUG_FLAG.
 */
#include "ui/ZnFrameDialogSet.h"

#include "core/ZnDebugFlags.h"

void CZnFrameDialogSet::ShowStatistics(platform::HWND) {
    if (!m_statistics.Open())
        ZN_DEBUG_FLAG("statistics window not opened");
}

void CZnFrameDialogSet::RunDiagnosis(platform::HWND) {
    if (!m_diagnosis.Open())
        ZN_DEBUG_FLAG("diagnosis dialog not opened");
}

void CZnFrameDialogSet::RunAbout(platform::HWND) {
    if (!m_about.Open())
        ZN_DEBUG_FLAG("about box not opened");
}
