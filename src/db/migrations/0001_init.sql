-- Channels, videos with their counter snapshots, trend rules, alerts,
-- settings and the scan log. Times are TIMESTAMPTZ (stored in UTC).

CREATE TABLE IF NOT EXISTS channels (
    id                 BIGSERIAL PRIMARY KEY,
    handle             TEXT NOT NULL UNIQUE,
    name               TEXT NOT NULL DEFAULT '',
    sec_uid            TEXT NOT NULL DEFAULT '',
    enabled            BOOLEAN NOT NULL DEFAULT TRUE,
    scan_depth_first   INT NOT NULL DEFAULT 300,
    first_scan_done    BOOLEAN NOT NULL DEFAULT FALSE,
    added_at           TIMESTAMPTZ NOT NULL DEFAULT now(),
    last_scan_at       TIMESTAMPTZ,
    last_error         TEXT NOT NULL DEFAULT '',
    consecutive_errors INT NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS videos (
    id            BIGSERIAL PRIMARY KEY,
    tiktok_id     TEXT NOT NULL UNIQUE,
    channel_id    BIGINT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    url           TEXT NOT NULL,
    caption       TEXT NOT NULL DEFAULT '',
    posted_at     TIMESTAMPTZ NOT NULL,
    duration      INT NOT NULL DEFAULT 0,
    thumb_url     TEXT NOT NULL DEFAULT '',
    first_seen_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    last_seen_at  TIMESTAMPTZ NOT NULL DEFAULT now(),
    status        TEXT NOT NULL DEFAULT 'active',
    missing_scans INT NOT NULL DEFAULT 0,
    views         BIGINT NOT NULL DEFAULT 0,
    likes         BIGINT NOT NULL DEFAULT 0,
    comments      BIGINT NOT NULL DEFAULT 0,
    shares        BIGINT NOT NULL DEFAULT 0,
    saves         BIGINT NOT NULL DEFAULT 0,
    hook_text     TEXT NOT NULL DEFAULT '',
    hook_source   TEXT NOT NULL DEFAULT '',
    hook_label    TEXT NOT NULL DEFAULT '',
    hook_status   TEXT NOT NULL DEFAULT 'none',
    hook_tries    INT NOT NULL DEFAULT 0,
    hook_at       TIMESTAMPTZ
);
CREATE INDEX IF NOT EXISTS videos_channel_posted_idx ON videos (channel_id, posted_at DESC);
CREATE INDEX IF NOT EXISTS videos_posted_idx ON videos (posted_at DESC);
CREATE INDEX IF NOT EXISTS videos_hook_status_idx ON videos (hook_status);

CREATE TABLE IF NOT EXISTS video_stats (
    id         BIGSERIAL PRIMARY KEY,
    video_id   BIGINT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
    scanned_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    views      BIGINT NOT NULL DEFAULT 0,
    likes      BIGINT NOT NULL DEFAULT 0,
    comments   BIGINT NOT NULL DEFAULT 0,
    shares     BIGINT NOT NULL DEFAULT 0,
    saves      BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS video_stats_video_time_idx ON video_stats (video_id, scanned_at DESC);

CREATE TABLE IF NOT EXISTS rules (
    id                BIGSERIAL PRIMARY KEY,
    name              TEXT NOT NULL,
    enabled           BOOLEAN NOT NULL DEFAULT TRUE,
    max_age_hours     INT,
    min_likes         BIGINT,
    min_views         BIGINT,
    min_comments      BIGINT,
    min_like_velocity NUMERIC,
    created_at        TIMESTAMPTZ NOT NULL DEFAULT now()
);
INSERT INTO rules (name, max_age_hours, min_views) VALUES ('Nổ 24h', 24, 100000);

CREATE TABLE IF NOT EXISTS alerts (
    id              BIGSERIAL PRIMARY KEY,
    video_id        BIGINT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
    rule_id         BIGINT NOT NULL REFERENCES rules(id) ON DELETE CASCADE,
    triggered_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    views           BIGINT NOT NULL DEFAULT 0,
    likes           BIGINT NOT NULL DEFAULT 0,
    velocity        NUMERIC NOT NULL DEFAULT 0,
    age_hours       NUMERIC NOT NULL DEFAULT 0,
    fire_count      INT NOT NULL DEFAULT 1,
    telegram_status TEXT NOT NULL DEFAULT 'pending',
    telegram_error  TEXT NOT NULL DEFAULT '',
    seen            BOOLEAN NOT NULL DEFAULT FALSE,
    UNIQUE (video_id, rule_id)
);
CREATE INDEX IF NOT EXISTS alerts_triggered_idx ON alerts (triggered_at DESC);

CREATE TABLE IF NOT EXISTS settings (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL DEFAULT ''
);
-- No ON CONFLICT on purpose: re-running this file over existing tables must
-- fail (and roll back) instead of silently seeding a second rule.
INSERT INTO settings (key, value) VALUES
    ('scan_interval_min', '30'),
    ('videos_per_scan', '50'),
    ('hook_enabled', 'true'),
    ('hook_seconds', '4.5'),
    ('telegram_token', ''),
    ('telegram_chat_id', ''),
    ('telegram_hook_followup', 'true'),
    ('toast_enabled', 'true'),
    ('sound_enabled', 'true'),
    ('ytdlp_path', ''),
    ('ffmpeg_path', ''),
    ('whisper_path', ''),
    ('whisper_model', '');

CREATE TABLE IF NOT EXISTS scan_logs (
    id             BIGSERIAL PRIMARY KEY,
    started_at     TIMESTAMPTZ NOT NULL DEFAULT now(),
    finished_at    TIMESTAMPTZ,
    channel_id     BIGINT REFERENCES channels(id) ON DELETE SET NULL,
    channel_handle TEXT NOT NULL DEFAULT '',
    found          INT NOT NULL DEFAULT 0,
    new_videos     INT NOT NULL DEFAULT 0,
    status         TEXT NOT NULL DEFAULT 'running',
    message        TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS scan_logs_started_idx ON scan_logs (started_at DESC);
