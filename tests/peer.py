"""One end of a conversation over all methods, for test_wire.py.

usage: peer.py serve|call sync|aio extension|<directory of ordinary modules> [port]
"""

import asyncio
import importlib
import sys
from concurrent.futures import ThreadPoolExecutor

import grpc

from api import METHODS

role, style, bindings, *port = sys.argv[1:]
if bindings == "extension":
    importlib.import_module("accounting")
else:
    sys.path.insert(0, bindings)
service = importlib.import_module("v2.accounting.accounting_endpoints_pb2_grpc")
assert hasattr(service, "__compiled__") == (bindings == "extension")


def messages(name):
    """A method's request, with its plain strings filled in, and the response that a server gives to it."""
    module, request_name, response_name = METHODS[name]
    request = getattr(importlib.import_module(module), request_name)()
    for field in request.DESCRIPTOR.fields:
        if getattr(request, field.name) == "":
            setattr(request, field.name, f"{field.name} é")
    response = getattr(importlib.import_module(module), response_name)(failure={"message": name})
    return request, response


def answer(name):
    def method(self, request, context):
        if ("refuse", "yes") in context.invocation_metadata():
            return getattr(service.AccountingServiceServicer, name)(self, request, context)
        expected, response = messages(name)
        assert request == expected
        return response

    async def coroutine(self, request, context):
        return method(self, request, context)

    return coroutine if style == "aio" else method


async def settle(result):
    return await result if style == "aio" else result


async def serve():
    server = grpc.aio.server() if style == "aio" else grpc.server(ThreadPoolExecutor(2))
    servicer = type(
        "Servicer", (service.AccountingServiceServicer,), {name: answer(name) for name in METHODS}
    )
    service.add_AccountingServiceServicer_to_server(servicer(), server)
    bound = server.add_insecure_port("127.0.0.1:0")
    await settle(server.start())
    print(bound, flush=True)
    await asyncio.to_thread(sys.stdin.read)
    await settle(server.stop(None))


async def call():
    target = f"127.0.0.1:{port[0]}"
    channel = (grpc.aio if style == "aio" else grpc).insecure_channel(target)
    stub = service.AccountingServiceStub(channel)
    importlib.import_module("grpc.experimental")
    for name in METHODS:
        request, response = messages(name)
        assert await settle(getattr(stub, name)(request, timeout=60)) == response
        assert (
            getattr(service.AccountingService, name)(request, target, insecure=True, timeout=60) == response
        )
        try:
            await settle(getattr(stub, name)(request, metadata=[("refuse", "yes")], timeout=60))
        except grpc.RpcError as error:
            print(name, error.code().name, "Method not implemented!" in error.details())
    await settle(channel.close())


asyncio.run(serve() if role == "serve" else call())
