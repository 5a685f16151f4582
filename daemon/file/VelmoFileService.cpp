#include "VelmoFileService.h"
#include "VelmoFileAdaptor.h"

VelmoFileService::VelmoFileService(QObject *parent)
    : BaseService(parent)
{
    new VelmoFileAdaptor(this);
    m_model = new VelmoFileModel();
}

VelmoFileService::~VelmoFileService()
{
    delete m_model;
}
