-- A wizard page as a browser in the wizard gets it, for wrk -t1 -c1 (the card keeps a wizard's
-- place per connection): on the one connection the walk's requests first, each post with the
-- answered page's CSRFToken and wizard id ("Hide") and the cookies kept, then the page again and
-- again for SECONDS, each answer checked for TEXT; then wrk is ended.
--
--   wrk -t1 -c1 -d LIMIT -s wizardPage.lua URL -- WALK TEXT SECONDS [SAVE [JAR]]
--
-- WALK: "none" (the page from the first request: a peer serving the page's bytes), "review"
-- (the security wizard's enhanced level to its review) or "services" (the IPsec wizard's "Add
-- Rule..." to the service selection, custom services added first until the card's table is
-- full). SAVE: the first answer with TEXT written there. JAR: the cookies, read at the start and
-- written at the end (the next walk takes over the wizard this one left). At the end it prints
-- "walk: failed at STEP: ..." or "walk: N requests, M custom services added", and
-- "page: N with the text, M without, R req/s, 99% L ms".
local ffi = require("ffi")
ffi.cdef [[
struct wizard_timespec { long sec; long nsec; };
int clock_gettime(int clock, struct wizard_timespec *t);
]]
local clockValue = ffi.new("struct wizard_timespec")
local function now()
    ffi.C.clock_gettime(1, clockValue) -- CLOCK_MONOTONIC
    return tonumber(clockValue.sec) + tonumber(clockValue.nsec) / 1e9
end

local function encode(s)
    return (s:gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", c:byte()) end))
end

-- Each step: a page opened (open) or the current page's form posted (fields) and the page it
-- answers (expect). A step with add posts add(n) while the answer is expect, until it is
-- untilPath with untilText.
local walks = {
    none = {},
    review = {
        {open = "/welcome.html"},
        {fields = {{"startwizard", "Start Wizard"}}, expect = "/level.html"},
        {fields = {{"level", "ENHANCED"}, {"Next", "Next"}}, expect = "/snmp.html"},
        {fields = {{"Next", "Next"}}, expect = "/snmp_legacy.html"},
        {fields = {{"Next", "Next"}}, expect = "/review.html"},
    },
    services = {
        {open = "/ipsec_main.htm"},
        {fields = {{"action_list", "ALLOW"}, {"ipsec_addrule", "Add Rule..."}}, expect = "/ipsec_addrtmpl.htm"},
        {fields = {{"addrlist", "3"}, {"CfgIdName", "All IPv6 Addresses"}, {"Next", "Next"}},
         expect = "/ipsec_sertmpl.htm"},
        {fields = {{"ServiceTemplates", "1"}, {"SvrTmpName", "0"}, {"New", "New..."}}, expect = "/ipsec_cresrv.htm"},
        {fields = {{"IPsecTemplateName", "Bench services"}, {"SelectSrv", "Select Services..."}},
         expect = "/ipsec_selcustsrv.htm"},
        {fields = {{"MngCusSrv", "Manage Custom Services..."}}, expect = "/ipsec_addcustsrv.htm"},
        {add = function(n)
            return {{"IPsec_CustServiceName", "Bench service " .. n}, {"IPsec_protocol", "TCP"},
                    {"IPsec_service", "LOCALSRV"}, {"IPsec_sourceports", "SINGPORT"},
                    {"LocalSinglePort", tostring(20000 + n)}, {"IPsec_destports", "ALLPORT"}, {"IPsec_Add", "Add >>"}}
        end, expect = "/ipsec_addcustsrv.htm", untilPath = "/error_back.htm",
         untilText = "The IPsec service table is full."},
        -- The full table's message: back to the pending list, whose OK stores it.
        {fields = {{"ok", "OK"}}, expect = "/ipsec_addcustsrv.htm"},
        {fields = {{"Ok", "OK"}}, expect = "/ipsec_selcustsrv.htm"},
    },
}

-- Globals are what done() reads of the thread.
local steps, text, seconds, save
local step, added = 1, 0
cookies, jar, walkRequests, walkFailed, customAdded = {}, nil, 0, "", 0
local path, body = nil, ""
local pageStart, sent, ended
matched, missed, latencies, pageSeconds = 0, 0, {}, 0

local function cookieLine()
    local parts = {}
    for name, value in pairs(cookies) do parts[#parts + 1] = name .. "=" .. value end
    table.sort(parts)
    return table.concat(parts, "; ")
end

function init(args)
    steps = walks[args[1]] or error("unknown walk " .. tostring(args[1]))
    text, seconds = args[2], tonumber(args[3])
    save = args[4] ~= nil and args[4] ~= "" and args[4] or nil
    jar = args[5] ~= nil and args[5] ~= "" and args[5] or nil
    local f = jar and io.open(jar, "r")
    if f then
        for line in f:lines() do
            local name, value = line:match("^([^=]+)=(.*)$")
            if name then cookies[name] = value end
        end
        f:close()
    end
end

local function walking() return walkFailed == "" and step <= #steps end

function request()
    local headers = {}
    local c = cookieLine()
    if c ~= "" then headers["Cookie"] = c end
    sent = now()
    if not walking() then
        return wrk.format("GET", wrk.path, headers)
    end
    walkRequests = walkRequests + 1
    local s = steps[step]
    if s.open then
        path = s.open
        return wrk.format("GET", s.open, headers)
    end
    local fields = s.add and s.add(added + 1) or s.fields
    local data = {}
    for _, f in ipairs(fields) do data[#data + 1] = encode(f[1]) .. "=" .. encode(f[2]) end
    local hide = body:match('name="Hide" value="(%d+)"')
    if hide then data[#data + 1] = "Hide=" .. hide end
    data[#data + 1] = "CSRFToken=" .. encode(body:match('name="CSRFToken" value="([^"]*)"') or "")
    headers["Content-Type"] = "application/x-www-form-urlencoded"
    return wrk.format("POST", path .. "/config", headers, table.concat(data, "&"))
end

local function stopAll()
    ended = true
    wrk.thread:stop()
    -- wrk's own end (its summary and done()); system() would hold the signal off meanwhile.
    local kill = io.popen("kill -INT $PPID")
    kill:close()
end

function response(status, headers, answer)
    local set = headers["Set-Cookie"] or headers["set-cookie"]
    if set then
        local name, value = set:match("^%s*([^=;%s]+)=([^;]*)")
        if name then cookies[name] = value end
    end
    if ended then return end
    if walking() then
        local s = steps[step]
        body = answer
        path = answer:match('<form method="post" action="([^"]+)/config"') or path
        if status ~= 200 then
            walkFailed = string.format("%d: status %d on %s", step, status, path)
        elseif s.add and path == s.expect then
            added = added + 1
            customAdded = added
        elseif s.add and path == s.untilPath and answer:find(s.untilText, 1, true) then
            step = step + 1
        elseif s.add then
            walkFailed = string.format("%d: %s answered after %d added", step, path, added)
        elseif s.open == nil and path ~= s.expect then
            walkFailed = string.format("%d: %s answered, not %s", step, path, s.expect)
        else
            step = step + 1
        end
        return
    end
    local t = now()
    pageStart = pageStart or sent
    if status == 200 and answer:find(text, 1, true) then
        matched = matched + 1
        if save then
            local f = io.open(save, "wb")
            f:write(answer)
            f:close()
            save = nil
        end
    else
        missed = missed + 1
    end
    latencies[#latencies + 1] = (t - sent) * 1000
    pageSeconds = t - pageStart
    if pageSeconds >= seconds then stopAll() end
end

local threads = {}
function setup(thread) threads[#threads + 1] = thread end

function done(summary, latency, requests)
    for _, t in ipairs(threads) do
        local failed = t:get("walkFailed")
        if failed ~= "" then
            print("walk: failed at step " .. failed)
        else
            print(string.format("walk: %d requests, %d custom services added", t:get("walkRequests"),
                                t:get("customAdded")))
        end
        local l = t:get("latencies")
        table.sort(l)
        local n, s = #l, t:get("pageSeconds")
        local p99 = n > 0 and l[math.max(1, math.ceil(n * 0.99))] or 0
        print(string.format("page: %d with the text, %d without, %.1f req/s, 99%% %.2f ms", t:get("matched"),
                            t:get("missed"), s > 0 and n / s or 0, p99))
        local j = t:get("jar")
        if j then
            local f = io.open(j, "w")
            for name, value in pairs(t:get("cookies")) do f:write(name .. "=" .. value .. "\n") end
            f:close()
        end
    end
end
