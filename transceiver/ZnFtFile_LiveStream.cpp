/*
 * Ties both live-stream classes to their bases for run-time creation.
 */
#include "transceiver/ZnFtFile_LiveStream.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtFile_LiveStream, CZnFtBaseFile)
ZN_IMPLEMENT_DYNCREATE(CZnFtFile_WmsLiveStream, CZnFtFile_LiveStream)
