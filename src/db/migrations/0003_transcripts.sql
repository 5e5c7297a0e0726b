-- Transcripts, script clusters and the summary of each channel's latest
-- analysis.

CREATE TABLE IF NOT EXISTS transcripts (
    video_id   BIGINT PRIMARY KEY REFERENCES videos(id) ON DELETE CASCADE,
    text       TEXT NOT NULL DEFAULT '',
    source     TEXT NOT NULL DEFAULT '',
    status     TEXT NOT NULL DEFAULT 'ok',
    words      INT NOT NULL DEFAULT 0,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS script_groups (
    id                      BIGSERIAL PRIMARY KEY,
    channel_id              BIGINT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    threshold               NUMERIC(4,2) NOT NULL,
    representative_video_id BIGINT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
    n_videos                INT NOT NULL DEFAULT 0,
    total_views             BIGINT NOT NULL DEFAULT 0,
    avg_views               BIGINT NOT NULL DEFAULT 0,
    created_at              TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS script_groups_channel_idx ON script_groups (channel_id, threshold);

CREATE TABLE IF NOT EXISTS script_group_videos (
    group_id BIGINT NOT NULL REFERENCES script_groups(id) ON DELETE CASCADE,
    video_id BIGINT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
    PRIMARY KEY (group_id, video_id)
);

CREATE TABLE IF NOT EXISTS analysis_runs (
    channel_id  BIGINT PRIMARY KEY REFERENCES channels(id) ON DELETE CASCADE,
    top_n       INT NOT NULL DEFAULT 20,
    months      INT NOT NULL DEFAULT 6,
    total       INT NOT NULL DEFAULT 0,
    ok          INT NOT NULL DEFAULT 0,
    music       INT NOT NULL DEFAULT 0,
    fail        INT NOT NULL DEFAULT 0,
    groups_95   INT NOT NULL DEFAULT 0,
    groups_80   INT NOT NULL DEFAULT 0,
    finished_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
