"""Starts an accounting server on the loopback interface and calls it in both ways."""

import warnings
from concurrent.futures import ThreadPoolExecutor

import grpc

import accounting  # noqa: F401  (makes v2.accounting importable)
from v2.accounting import accounting_endpoints_pb2_grpc as endpoints
from v2.accounting.company.balance.get_pb2 import GetCompanyBalanceRequest, GetCompanyBalanceResponse
from v2.accounting.company.recover_dealer_pb2 import RecoverDealerRequest
from v2.accounting.company.suspend_dealer_pb2 import SuspendDealerRequest, SuspendDealerResponse


class Accounting(endpoints.AccountingServiceServicer):
    def getCompanyBalance(self, request, context):
        return GetCompanyBalanceResponse(success={"company_balance": {"amount": 1250}})

    def suspendDealer(self, request, context):
        message = f"there is no dealer {request.dealer_id}"
        return SuspendDealerResponse(failure={"message": message, "dealer_not_found": {}})


def main():
    server = grpc.server(ThreadPoolExecutor(max_workers=2))
    endpoints.add_AccountingServiceServicer_to_server(Accounting(), server)
    target = f"127.0.0.1:{server.add_insecure_port('127.0.0.1:0')}"
    server.start()

    # A one-shot call needs no channel. gRPC warns that such calls are experimental.
    warnings.filterwarnings("ignore", ".*experimental API")
    reply = endpoints.AccountingService.getCompanyBalance(GetCompanyBalanceRequest(), target, insecure=True)
    print("getCompanyBalance: success, amount", reply.success.company_balance.amount)

    with grpc.insecure_channel(target) as channel:
        stub = endpoints.AccountingServiceStub(channel)

        # A business failure is data in the response.
        failure = stub.suspendDealer(SuspendDealerRequest(dealer_id="d-42")).failure
        print(f"suspendDealer: failure {failure.WhichOneof('error')}: {failure.message}")

        try:
            stub.recoverDealer(RecoverDealerRequest(dealer_id="d-42"))
        except grpc.RpcError as error:
            print(f"recoverDealer: {error.code().name}: {error.details()}")

    server.stop(grace=1).wait()


if __name__ == "__main__":
    main()
