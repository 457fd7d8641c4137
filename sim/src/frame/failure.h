// What a service that cannot do its work returns: the failure value of its
// result type, in one place.  Stubs of services the simulator does not
// provide return it, and so does any unit that wants "the general failure".
//
// Pointers fail as null, integers as -1 (all ones when unsigned), records
// as all zero.  A result enumeration fails as its family's general failure,
// named below; an enumeration with no entry here is a compile-time error,
// so a new family cannot silently return a value it does not have.
//
// Module side: include after api.h.
#ifndef KAVRON_SIM_FAILURE_H
#define KAVRON_SIM_FAILURE_H

#include <type_traits>

namespace kavron::sim {

// The general failure of each result enumeration.  Specialise for a new one.
template <typename E>
struct EnumFailure {
    static_assert(
        sizeof(E) == 0, "this result enumeration has no failure value: add an EnumFailure<> entry in failure.h");
};

#define KAVRON_SIM_ENUM_FAILURE(type, failure) \
    template <>                                \
    struct EnumFailure<type> {                 \
        static constexpr type value = failure; \
    };

KAVRON_SIM_ENUM_FAILURE(KV_STATUS, KV_FAIL)
KAVRON_SIM_ENUM_FAILURE(KVmqttReturnCode, KV_MQTT_RESULT_FAIL)
KAVRON_SIM_ENUM_FAILURE(KV_FTPS_RETURNCODE, KV_FTPS_RESULT_UNKNOWN_ERROR)
KAVRON_SIM_ENUM_FAILURE(KV_SMSReturnCode, KV_SMS_FAIL)
KAVRON_SIM_ENUM_FAILURE(KV_HTTP_RETURNCODE, KV_HTTPS_FAIL)
KAVRON_SIM_ENUM_FAILURE(KV_simcard_err_e, KV_SIM_RETURN_FAIL)
KAVRON_SIM_ENUM_FAILURE(KV_I2C_ReturnCode, KV_I2C_RC_NOT_OK)
KAVRON_SIM_ENUM_FAILURE(KV_CALLReturnCode, KV_CALL_FAIL)
KAVRON_SIM_ENUM_FAILURE(PWM_ReturnCode, PWM_RC_ERROR)
KAVRON_SIM_ENUM_FAILURE(KVhtpReturnCode, KV_HTP_ERROR)
KAVRON_SIM_ENUM_FAILURE(KVntpReturnCode, KV_NTP_ERROR)
KAVRON_SIM_ENUM_FAILURE(KVPingResultCode, KV_PING_FAIL)
KAVRON_SIM_ENUM_FAILURE(KVAppDwonLoadReturnCode, KV_APP_DOWNLOAD_FAIL)
KAVRON_SIM_ENUM_FAILURE(KV_LBS_RETURNCODE, KV_LBS_FAIL)
KAVRON_SIM_ENUM_FAILURE(KV_Uart_Return_Code, KV_UART_RETURN_CODE_ERROR)
KAVRON_SIM_ENUM_FAILURE(KV_SPI_ReturnCode, KV_SPI_RC_ERROR)
KAVRON_SIM_ENUM_FAILURE(KV_Gnss_Return_Code, KV_GNSS_RETURN_CODE_ERROR)

// Enumerations with no general failure among their members: results that
// report a state or a setting, and the pin family, whose members each name
// one particular fault.  A stub returns all ones, a value none of them has.
#define KAVRON_SIM_ENUM_ALL_ONES(type) \
    KAVRON_SIM_ENUM_FAILURE(type, static_cast<type>(static_cast<std::underlying_type_t<type>>(-1)))

KAVRON_SIM_ENUM_ALL_ONES(KV_GPIOReturnCode)
KAVRON_SIM_ENUM_ALL_ONES(KV_Uart_Rx_Status)
KAVRON_SIM_ENUM_ALL_ONES(KV_Usb_Vbus_Status)
KAVRON_SIM_ENUM_ALL_ONES(KV_SYSTEM_SLEEP_FLAG)
KAVRON_SIM_ENUM_ALL_ONES(ONKEY_STATUS)
KAVRON_SIM_ENUM_ALL_ONES(POWER_UP_REASON)
KAVRON_SIM_ENUM_ALL_ONES(POWER_DOWN_REASON)
KAVRON_SIM_ENUM_ALL_ONES(AUD_Volume)
KAVRON_SIM_ENUM_ALL_ONES(AUD_MICGAIN)
KAVRON_SIM_ENUM_ALL_ONES(KV_Gnss_Power_Status)
KAVRON_SIM_ENUM_ALL_ONES(KV_Gnss_Ap_Flash_Status)
KAVRON_SIM_ENUM_ALL_ONES(KV_Gnss_Baud_Rate)
KAVRON_SIM_ENUM_ALL_ONES(KV_Gnss_Mode)
KAVRON_SIM_ENUM_ALL_ONES(KV_Gnss_Nmea_Rate)

#undef KAVRON_SIM_ENUM_ALL_ONES

#undef KAVRON_SIM_ENUM_FAILURE

template <typename T, typename = void>
struct Failure {
    // Records by value: all zero.
    static T value() { return T{}; }
};
template <typename T>
struct Failure<T, std::enable_if_t<std::is_pointer_v<T>>> {
    static T value() { return nullptr; }
};
template <typename T>
struct Failure<T, std::enable_if_t<std::is_integral_v<T>>> {
    // -1 for signed integers, all ones for unsigned ones.
    static T value() { return static_cast<T>(-1); }
};
template <typename T>
struct Failure<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T value() { return static_cast<T>(-1); }
};
template <typename T>
struct Failure<T, std::enable_if_t<std::is_enum_v<T>>> {
    static T value() { return EnumFailure<T>::value; }
};

}  // namespace kavron::sim

#endif  // KAVRON_SIM_FAILURE_H
