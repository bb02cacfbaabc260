"""The published shape of the API. Kept by hand, so that it checks the proto files and not the reverse."""

from typing import NamedTuple


class Schema(NamedTuple):
    """What a proto file's serialized descriptor must look like."""

    length: int
    dependencies: list[str]
    # Descriptor key -> (start, end) within the serialized file, in pre-order.
    ranges: dict[str, tuple[int, int]]
    # Field of the request -> its serialized options. The default is shared: read it, never change it.
    option_fields: dict[str, bytes] = {}


ERROR = "v2/common/error/error.proto"
PROVIDER = "v2/common/accounting/company/service_provider_info.proto"
LINKAGE = "v2/common/accounting/company/linkage/companies_linkage.proto"
STATUS = "v2/common/accounting/company/linkage/linkage_status.proto"
TARGET = "v2/common/accounting/feature/feature_target.proto"
FORMATTING = "systems/vesk/logging/proto/formatting_options.proto"

FORMATTING_OPTION = b"\xf8\x44\x01"  # extension 1103 = 1
LOG_MARKER_OPTION = b"\xf0\x44\x05"  # extension 1102 = 5

SCHEMAS: dict[str, Schema] = {
    "v2/accounting/accounting_endpoints.proto": Schema(
        4274,
        [
            "v2/accounting/get_preview_invoice_data.proto",
            "v2/accounting/company/linkage/apply.proto",
            "v2/accounting/company/linkage/approve.proto",
            "v2/accounting/company/linkage/reject.proto",
            "v2/accounting/company/linkage/get.proto",
            "v2/accounting/company/linkage/find_all_companies_linkages.proto",
            "v2/accounting/company/linkage/count_companies_linkages.proto",
            "v2/accounting/company/get_reseller_company_info_by_email.proto",
            "v2/accounting/company/suspend_dealer.proto",
            "v2/accounting/company/recover_dealer.proto",
            "v2/accounting/company/linkage/find_all_suspended.proto",
            "v2/accounting/company/linkage/remove.proto",
            "v2/accounting/company/create_dealer.proto",
            "v2/accounting/company/balance/get.proto",
            "v2/accounting/company/find_resellers_in_country.proto",
            "v2/accounting/suspend_target.proto",
            "v2/accounting/restore_target.proto",
            "v2/accounting/get_sim_card_feature_state.proto",
        ],
        {"_ACCOUNTINGSERVICE": (940, 4223)},
    ),
    "v2/accounting/get_preview_invoice_data.proto": Schema(
        716,
        ["v2/common/accounting/invoicing/preview_invoice_data.proto", ERROR],
        {
            "_GETPREVIEWINVOICEDATAREQUEST": (174, 204),
            "_GETPREVIEWINVOICEDATARESPONSE": (207, 666),
            "_GETPREVIEWINVOICEDATARESPONSE_SUCCESS": (432, 530),
            "_GETPREVIEWINVOICEDATARESPONSE_FAILURE": (532, 654),
        },
    ),
    "v2/accounting/get_sim_card_feature_state.proto": Schema(
        682,
        [PROVIDER, "systems/vesk/logging/proto/log_marker.proto"],
        {
            "_GETSIMCARDFEATURESTATEREQUEST": (191, 247),
            "_GETSIMCARDFEATURESTATERESPONSE": (250, 632),
            "_GETSIMCARDFEATURESTATERESPONSE_SUCCESS": (478, 592),
            "_GETSIMCARDFEATURESTATERESPONSE_FAILURE": (594, 620),
        },
        {"hub_hex_id": LOG_MARKER_OPTION},
    ),
    "v2/accounting/restore_target.proto": Schema(
        905,
        [ERROR, TARGET],
        {
            "_RESTORETARGETREQUEST": (157, 348),
            "_RESTORETARGETRESPONSE": (351, 855),
            "_RESTORETARGETRESPONSE_SUCCESS": (552, 561),
            "_RESTORETARGETRESPONSE_FAILURE": (564, 843),
        },
    ),
    "v2/accounting/suspend_target.proto": Schema(
        905,
        [ERROR, TARGET],
        {
            "_SUSPENDTARGETREQUEST": (157, 348),
            "_SUSPENDTARGETRESPONSE": (351, 855),
            "_SUSPENDTARGETRESPONSE_SUCCESS": (552, 561),
            "_SUSPENDTARGETRESPONSE_FAILURE": (564, 843),
        },
    ),
    "v2/accounting/company/create_dealer.proto": Schema(
        1807,
        [
            ERROR,
            PROVIDER,
            "v2/common/accounting/company/vat_entity.proto",
            "v2/common/accounting/currency.proto",
            FORMATTING,
            "v2/common/accounting/payment_flow.proto",
        ],
        {
            "_CREATEDEALERCOMPANYREQUEST": (357, 1045),
            "_CREATEDEALERCOMPANYREQUEST_ADDRESS": (922, 1014),
            "_CREATEDEALERCOMPANYRESPONSE": (1048, 1749),
            "_CREATEDEALERCOMPANYRESPONSE_SUCCESS": (1283, 1292),
            "_CREATEDEALERCOMPANYRESPONSE_FAILURE": (1295, 1737),
        },
        {
            "contact_name": FORMATTING_OPTION,
            "contact_email": FORMATTING_OPTION,
            "accounting_company_registration_number": FORMATTING_OPTION,
            "vat_number": FORMATTING_OPTION,
        },
    ),
    "v2/accounting/company/find_resellers_in_country.proto": Schema(
        878,
        [ERROR, PROVIDER],
        {
            "_FINDRESELLERSINCOUNTRYREQUEST": (190, 243),
            "_FINDRESELLERSINCOUNTRYRESPONSE": (246, 820),
            "_FINDRESELLERSINCOUNTRYRESPONSE_SUCCESS": (490, 605),
            "_FINDRESELLERSINCOUNTRYRESPONSE_FAILURE": (608, 808),
        },
    ),
    "v2/accounting/company/get_reseller_company_info_by_email.proto": Schema(
        957,
        [ERROR, PROVIDER, FORMATTING],
        {
            "_GETRESELLERCOMPANYINFOBYEMAILREQUEST": (252, 310),
            "_GETRESELLERCOMPANYINFOBYEMAILRESPONSE": (313, 899),
            "_GETRESELLERCOMPANYINFOBYEMAILRESPONSE_SUCCESS": (578, 692),
            "_GETRESELLERCOMPANYINFOBYEMAILRESPONSE_FAILURE": (695, 887),
        },
        {"email": FORMATTING_OPTION},
    ),
    "v2/accounting/company/recover_dealer.proto": Schema(
        830,
        [ERROR],
        {
            "_RECOVERDEALERREQUEST": (121, 162),
            "_RECOVERDEALERRESPONSE": (165, 772),
            "_RECOVERDEALERRESPONSE_SUCCESS": (382, 391),
            "_RECOVERDEALERRESPONSE_FAILURE": (394, 760),
        },
    ),
    "v2/accounting/company/suspend_dealer.proto": Schema(
        746,
        [ERROR],
        {
            "_SUSPENDDEALERREQUEST": (121, 162),
            "_SUSPENDDEALERRESPONSE": (165, 688),
            "_SUSPENDDEALERRESPONSE_SUCCESS": (382, 391),
            "_SUSPENDDEALERRESPONSE_FAILURE": (394, 676),
        },
    ),
    "v2/accounting/company/balance/get.proto": Schema(
        761,
        ["v2/common/accounting/company/balance/company_balance.proto", ERROR],
        {
            "_GETCOMPANYBALANCEREQUEST": (186, 212),
            "_GETCOMPANYBALANCERESPONSE": (215, 695),
            "_GETCOMPANYBALANCERESPONSE_SUCCESS": (460, 571),
            "_GETCOMPANYBALANCERESPONSE_FAILURE": (573, 683),
        },
    ),
    "v2/accounting/company/linkage/apply.proto": Schema(
        1358,
        [ERROR, "google/protobuf/duration.proto"],
        {
            "_APPLYFORCOMPANIESLINKAGEREQUEST": (160, 214),
            "_APPLYFORCOMPANIESLINKAGERESPONSE": (217, 1292),
            "_APPLYFORCOMPANIESLINKAGERESPONSE_SUCCESS": (483, 492),
            "_APPLYFORCOMPANIESLINKAGERESPONSE_FAILURE": (495, 1280),
            "_APPLYFORCOMPANIESLINKAGERESPONSE_FAILURE_LINKAGEREJECTEDERROR": (1199, 1271),
        },
    ),
    "v2/accounting/company/linkage/approve.proto": Schema(
        1094,
        [ERROR],
        {
            "_APPROVECOMPANIESLINKAGEREQUEST": (130, 204),
            "_APPROVECOMPANIESLINKAGERESPONSE": (207, 1028),
            "_APPROVECOMPANIESLINKAGERESPONSE_SUCCESS": (470, 479),
            "_APPROVECOMPANIESLINKAGERESPONSE_FAILURE": (482, 1016),
        },
    ),
    "v2/accounting/company/linkage/count_companies_linkages.proto": Schema(
        992,
        [ERROR, LINKAGE, STATUS],
        {
            "_COUNTCOMPANIESLINKAGESREQUEST": (269, 424),
            "_COUNTCOMPANIESLINKAGESRESPONSE": (427, 926),
            "_COUNTCOMPANIESLINKAGESRESPONSE_SUCCESS": (687, 711),
            "_COUNTCOMPANIESLINKAGESRESPONSE_FAILURE": (714, 914),
        },
    ),
    "v2/accounting/company/linkage/find_all_companies_linkages.proto": Schema(
        1223,
        [ERROR, LINKAGE, STATUS],
        {
            "_FINDALLCOMPANIESLINKAGESREQUEST": (272, 460),
            "_FINDALLCOMPANIESLINKAGESRESPONSE": (463, 1157),
            "_FINDALLCOMPANIESLINKAGESRESPONSE_SUCCESS": (729, 845),
            "_FINDALLCOMPANIESLINKAGESRESPONSE_FAILURE": (848, 1145),
        },
    ),
    "v2/accounting/company/linkage/find_all_suspended.proto": Schema(
        989,
        [ERROR, LINKAGE],
        {
            "_FINDALLSUSPENDEDLINKAGESREQUEST": (203, 236),
            "_FINDALLSUSPENDEDLINKAGESRESPONSE": (239, 923),
            "_FINDALLSUSPENDEDLINKAGESRESPONSE_SUCCESS": (505, 621),
            "_FINDALLSUSPENDEDLINKAGESRESPONSE_FAILURE": (624, 911),
        },
    ),
    "v2/accounting/company/linkage/get.proto": Schema(
        1030,
        [ERROR, LINKAGE],
        {
            "_GETCOMPANIESLINKAGEREQUEST": (188, 283),
            "_GETCOMPANIESLINKAGERESPONSE": (286, 964),
            "_GETCOMPANIESLINKAGERESPONSE_SUCCESS": (537, 652),
            "_GETCOMPANIESLINKAGERESPONSE_FAILURE": (655, 952),
        },
    ),
    "v2/accounting/company/linkage/reject.proto": Schema(
        981,
        [ERROR],
        {
            "_REJECTCOMPANIESLINKAGEREQUEST": (129, 179),
            "_REJECTCOMPANIESLINKAGERESPONSE": (182, 915),
            "_REJECTCOMPANIESLINKAGERESPONSE_SUCCESS": (442, 451),
            "_REJECTCOMPANIESLINKAGERESPONSE_FAILURE": (454, 903),
        },
    ),
    "v2/accounting/company/linkage/remove.proto": Schema(
        978,
        [ERROR],
        {
            "_REMOVECOMPANYLINKAGEREQUEST": (129, 178),
            "_REMOVECOMPANYLINKAGERESPONSE": (181, 912),
            "_REMOVECOMPANYLINKAGERESPONSE_VALIDATIONERROR": (436, 588),
            "_REMOVECOMPANYLINKAGERESPONSE_ACTIVESUBSCRIPTIONS": (590, 641),
            "_REMOVECOMPANYLINKAGERESPONSE_SUCCESS": (643, 652),
            "_REMOVECOMPANYLINKAGERESPONSE_FAILURE": (655, 900),
        },
    ),
}

SERVICE = "systems.vesk.t483.grpc.v2.accounting.AccountingService"

# Method -> (schema module, request class, response class), in service order.
METHODS: dict[str, tuple[str, str, str]] = {
    "getPreviewInvoiceData": (
        "v2.accounting.get_preview_invoice_data_pb2",
        "GetPreviewInvoiceDataRequest",
        "GetPreviewInvoiceDataResponse",
    ),
    "getResellerCompanyInfoByEmail": (
        "v2.accounting.company.get_reseller_company_info_by_email_pb2",
        "GetResellerCompanyInfoByEmailRequest",
        "GetResellerCompanyInfoByEmailResponse",
    ),
    "applyForCompaniesLinkage": (
        "v2.accounting.company.linkage.apply_pb2",
        "ApplyForCompaniesLinkageRequest",
        "ApplyForCompaniesLinkageResponse",
    ),
    "approveCompaniesLinkage": (
        "v2.accounting.company.linkage.approve_pb2",
        "ApproveCompaniesLinkageRequest",
        "ApproveCompaniesLinkageResponse",
    ),
    "rejectCompaniesLinkage": (
        "v2.accounting.company.linkage.reject_pb2",
        "RejectCompaniesLinkageRequest",
        "RejectCompaniesLinkageResponse",
    ),
    "getCompaniesLinkage": (
        "v2.accounting.company.linkage.get_pb2",
        "GetCompaniesLinkageRequest",
        "GetCompaniesLinkageResponse",
    ),
    "findAllCompaniesLinkagesByLinkageStatus": (
        "v2.accounting.company.linkage.find_all_companies_linkages_pb2",
        "FindAllCompaniesLinkagesRequest",
        "FindAllCompaniesLinkagesResponse",
    ),
    "findAllSuspendedLinkages": (
        "v2.accounting.company.linkage.find_all_suspended_pb2",
        "FindAllSuspendedLinkagesRequest",
        "FindAllSuspendedLinkagesResponse",
    ),
    "countCompaniesLinkagesByLinkageStatus": (
        "v2.accounting.company.linkage.count_companies_linkages_pb2",
        "CountCompaniesLinkagesRequest",
        "CountCompaniesLinkagesResponse",
    ),
    "getCompanyBalance": (
        "v2.accounting.company.balance.get_pb2",
        "GetCompanyBalanceRequest",
        "GetCompanyBalanceResponse",
    ),
    "suspendDealer": (
        "v2.accounting.company.suspend_dealer_pb2",
        "SuspendDealerRequest",
        "SuspendDealerResponse",
    ),
    "recoverDealer": (
        "v2.accounting.company.recover_dealer_pb2",
        "RecoverDealerRequest",
        "RecoverDealerResponse",
    ),
    "createDealer": (
        "v2.accounting.company.create_dealer_pb2",
        "CreateDealerCompanyRequest",
        "CreateDealerCompanyResponse",
    ),
    "findResellersInCountry": (
        "v2.accounting.company.find_resellers_in_country_pb2",
        "FindResellersInCountryRequest",
        "FindResellersInCountryResponse",
    ),
    "suspendTarget": ("v2.accounting.suspend_target_pb2", "SuspendTargetRequest", "SuspendTargetResponse"),
    "restoreTarget": ("v2.accounting.restore_target_pb2", "RestoreTargetRequest", "RestoreTargetResponse"),
    "getSimCardFeatureState": (
        "v2.accounting.get_sim_card_feature_state_pb2",
        "GetSimCardFeatureStateRequest",
        "GetSimCardFeatureStateResponse",
    ),
    "removeLinkage": (
        "v2.accounting.company.linkage.remove_pb2",
        "RemoveCompanyLinkageRequest",
        "RemoveCompanyLinkageResponse",
    ),
}
