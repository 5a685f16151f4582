#include "VelmoProcService.h"
#include "VelmoProcAdaptor.h"

VelmoProcService::VelmoProcService(QObject *parent)
    : BaseService(parent)
{
    new VelmoProcAdaptor(this);
    m_model = new VelmoProcModel();
}

VelmoProcService::~VelmoProcService()
{
    delete m_model;
}
