#include "VelmoWallpaperService.h"
#include "VelmoWallpaperAdaptor.h"

VelmoWallpaperService::VelmoWallpaperService(QObject *parent)
    : BaseService(parent)
{
    new VelmoWallpaperAdaptor(this);
}

VelmoWallpaperService::~VelmoWallpaperService() = default;
