# The library's exports, in the order of their ordinals 1 to 11 (ASCII order).
set(TELMIRA_EXPORT_NAMES
    CAN_Config
    CAN_ConfigWithoutStructure
    CAN_GetDllVersion
    CAN_Init
    CAN_ReceiveMsg
    CAN_ReceiveMsgWithOutStruct
    CAN_Reset
    CAN_SendMsg
    CAN_SendMsgWithOutStruct
    CAN_TotalBoard
    fnTELMIRA
)
